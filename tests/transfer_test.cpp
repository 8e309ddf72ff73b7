// The upload and download commands in virtual time: the prompt and the file
// name typed there, the command line typed to a scripted board, the wait for
// its answer, the rate switch and the reports on the status line and in the
// terminal window.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "terminal/transfer.h"
#include "tests/support/failing_files.h"
#include "tests/support/program_run.h"
#include "tests/support/xmodem_link.h"

namespace {

using mach::ns_t;
using xmtest::Bytes;
using xmtest::kAck;
using xmtest::kCan;
using xmtest::kNak;
using xmtest::padded;
using xmtest::pattern;

Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The board's side of the line: it collects the command line up to its
// carriage return, then hands every further byte to after.
class Board {
 public:
  explicit Board(xmtest::LinePeer& peer) : peer_(peer) {
    peer_.on_byte = [this](std::uint8_t b) { take(b); };
  }
  std::string line;  // the command line as typed to the board
  std::function<void()> on_command;
  std::function<void(std::uint8_t)> after;

 private:
  void take(std::uint8_t b) {
    if (!done_) {
      line += static_cast<char>(b);
      if (b == '\r') {
        done_ = true;
        if (on_command) on_command();
      }
      return;
    }
    if (after) after(b);
  }
  xmtest::LinePeer& peer_;
  bool done_ = false;
};

class TransferTest : public ::testing::Test {
 protected:
  TransferTest() { watch(); }

  // Keys typed at the prompt, from the start.
  void type(const std::string& text) {
    for (char ch : text) {
      auto k = mach::key_for_char(static_cast<std::uint8_t>(ch));
      rig.m.keyboard.push(k.first, k.second);
    }
  }
  void press_now(std::uint8_t ch, std::uint8_t scan) { rig.m.keyboard.push(ch, scan); }

  // Runs downloadfile (up false) or uploadfile with the template, link
  // divisor 12 and the transfer divisor xfr.
  int run(bool up, const char* tmpl, word xfr = 2) {
    int result = -1;
    if (std::strlen(tmpl) >= LINELEN) {
      ADD_FAILURE() << "a template holds at most " << LINELEN - 1 << " characters";
      return result;
    }
    rig.run(
        [&] {
          wexlink::xfrbauddiv = xfr;
          std::strcpy(up ? wexlink::uploadstring : wexlink::downloadstring, tmpl);
          result = up ? wexlink::uploadfile() : wexlink::downloadfile();
          end_divisor = rig.m.com1.divisor();
        },
        12);
    return result;
  }

  // The board answers the command, then sends data by XMODEM.
  void board_sends(const std::string& data) {
    tx = std::make_unique<xmtest::XSender>(rig.peer, data);
    auto tx_in = rig.peer.on_byte;
    board = std::make_unique<Board>(rig.peer);
    board->after = tx_in;
    board->on_command = [this] { rig.peer.send(bytes("\r\nready\r\n")); };
  }
  // The board answers the command, then receives by XMODEM, its first NAK 2 s later.
  void board_receives() {
    rx = std::make_unique<xmtest::XReceiver>(rig.peer);
    auto rx_in = rig.peer.on_byte;
    board = std::make_unique<Board>(rig.peer);
    board->after = rx_in;
    board->on_command = [this] {
      rig.peer.send(bytes("\r\nready\r\n"));
      rx->start_at(rig.m.clock.now() + 2 * mach::kNsPerSec);
    };
  }
  // A board that takes the command and says nothing.
  void board_silent() { board = std::make_unique<Board>(rig.peer); }

  bool status_showed(const std::string& text) const {
    for (const auto& s : statuses)
      if (s.find(text) != std::string::npos) return true;
    return false;
  }

  testsupport::TempDir dir;
  xmtest::Rig rig;
  std::unique_ptr<xmtest::XSender> tx;
  std::unique_ptr<xmtest::XReceiver> rx;
  std::unique_ptr<Board> board;
  std::vector<std::string> statuses;  // every status line shown, in order
  std::uint32_t end_divisor = 0;

 private:
  // Looks at the status line every 20 ms of machine time.
  void watch() {
    rig.m.clock.schedule_in(20 * mach::kNsPerMs, [this] {
      std::string s = rig.status();
      if (statuses.empty() || statuses.back() != s) statuses.push_back(s);
      watch();
    });
  }
};

const char* const kNormal = "AltU-upload  AltD-download  AltC-clear screen  AltX-quit";

TEST_F(TransferTest, DownloadEndToEnd) {
  std::string data = pattern(300, 21);
  board_sends(data);
  std::vector<std::string> at_ack;
  auto inner = board->after;
  board->after = [&](std::uint8_t b) {
    if (b == kAck) at_ack.push_back(rig.status());
    inner(b);
  };
  type("got.bin\r");
  EXPECT_EQ(run(false, "sx %s\n"), 1);
  EXPECT_EQ(board->line, "sx got.bin\r");
  EXPECT_TRUE(tx->done);
  EXPECT_EQ(dir.read("got.bin"), padded(data));
  EXPECT_EQ(rig.marks(), "RRROK");
  ASSERT_EQ(at_ack.size(), 4u);
  EXPECT_EQ(at_ack[0], " Download file: got.bin 0 bytes");
  EXPECT_EQ(at_ack[3], " Download file: got.bin 256 bytes");
  EXPECT_NE(rig.status().find(kNormal), std::string::npos);
  EXPECT_EQ(end_divisor, 12u);
  EXPECT_FALSE(rig.m.screen.contains("ready")) << "the board's answer is not shown";
}

TEST_F(TransferTest, UploadEndToEnd) {
  std::string data = pattern(200, 22);
  dir.write("src.bin", data);
  board_receives();
  std::string at_eot;
  auto inner = board->after;
  board->after = [&](std::uint8_t b) {
    if (b == xmtest::kEot) at_eot = rig.status();
    inner(b);
  };
  type("src.bin\r");
  EXPECT_EQ(run(true, "rx %s\n"), 1);
  EXPECT_EQ(board->line, "rx src.bin\r");
  EXPECT_TRUE(rx->done);
  EXPECT_EQ(rx->data, padded(data));
  EXPECT_EQ(rig.marks(), "TTOK");
  EXPECT_EQ(at_eot, " Upload file: src.bin 128 bytes");
  EXPECT_EQ(end_divisor, 12u);
}

TEST_F(TransferTest, RatesOfCommandAndTransferAndBackBeforeTheResult) {
  std::string data = pattern(130, 23);
  board_sends(data);
  type("got.bin\r");
  // When the line goes back to the link rate, the result is not yet shown.
  std::vector<std::pair<double, bool>> changes;
  rig.m.com1.set_format_listener([&](const mach::LineFormat& f) {
    changes.push_back({f.bits_per_second, rig.m.screen.contains("OK")});
  });
  EXPECT_EQ(run(false, "sx %s\n", 1), 1);
  const auto& bps = rig.peer.got_bps;
  std::size_t cmd = board->line.size();
  for (std::size_t i = 0; i < bps.size(); ++i) EXPECT_EQ(bps[i], i < cmd ? 9600.0 : 115200.0) << "byte " << i;
  ASSERT_GE(changes.size(), 2u);
  EXPECT_EQ(changes[changes.size() - 2], std::make_pair(115200.0, false));
  EXPECT_EQ(changes.back(), std::make_pair(9600.0, false));
  EXPECT_TRUE(rig.m.screen.contains("RROK"));
}

TEST_F(TransferTest, RateBackAfterAFailedTransfer) {
  board_sends(pattern(1000, 1));
  tx->tamper = [](int i, int, Bytes& f) {
    if (i == 2) f = {kCan};
  };
  type("got.bin\r");
  std::vector<std::pair<double, bool>> changes;
  rig.m.com1.set_format_listener([&](const mach::LineFormat& f) {
    changes.push_back({f.bits_per_second, rig.m.screen.contains("Error or aborted")});
  });
  EXPECT_EQ(run(false, "sx %s\n"), 0);
  EXPECT_EQ(rig.marks(), "RRError or aborted");
  EXPECT_EQ(dir.read("got.bin"), pattern(1000, 1).substr(0, 256));
  ASSERT_FALSE(changes.empty());
  EXPECT_EQ(changes.back(), std::make_pair(9600.0, false));
  EXPECT_EQ(end_divisor, 12u);
  EXPECT_NE(rig.status().find(kNormal), std::string::npos);
}

struct CommandCase {
  const char* name;
  const char* typed;
  const char* tmpl;
  const char* line;    // what the board is sent
  const char* opened;  // the local file created
};

// Test names in ctest: the case, not its bytes.
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class DownloadCommand : public TransferTest, public ::testing::WithParamInterface<CommandCase> {};

// The board stays silent; Esc during the wait ends the command after the
// command line has gone out.
TEST_P(DownloadCommand, LineSentAndFileOpened) {
  const CommandCase& k = GetParam();
  std::filesystem::create_directory("sub");
  board_silent();
  board->on_command = [this] { press_now(0x1B, 0x01); };
  type(std::string(k.typed) + "\r");
  EXPECT_EQ(run(false, k.tmpl), 0);
  EXPECT_EQ(board->line, k.line);
  EXPECT_TRUE(dir.exists(k.opened));
  EXPECT_EQ(dir.read(k.opened), "");
  EXPECT_TRUE(status_showed(" Download cancelled"));
  EXPECT_EQ(rig.marks(), "") << "no result text after a cancel";
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().find('\\'), std::string::npos) << e.path();
}

INSTANTIATE_TEST_SUITE_P(
    Table, DownloadCommand,
    ::testing::Values(
        CommandCase{"NameInTemplate", "got.bin", "sx %s\n", "sx got.bin\r", "got.bin"},
        CommandCase{"FirstWordOnly", "   got.bin other words", "sx %s\n", "sx got.bin\r", "got.bin"},
        CommandCase{"LongNameCutTo83", "longfilename.data", "sx %s\n", "sx longfile.dat\r", "longfilename.data"},
        CommandCase{"DirectoryNotSent", "sub/inner.txt", "sx %s\n", "sx inner.txt\r", "sub/inner.txt"},
        CommandCase{"BackslashSeparatesDirectories", "sub\\inner.txt", "sx %s\n", "sx inner.txt\r", "sub/inner.txt"},
        CommandCase{"NoExtension", "readme", "sx %s\n", "sx readme\r", "readme"},
        CommandCase{"TemplateWithoutName", "got.bin", "start\n", "start\r", "got.bin"},
        CommandCase{"EmptyTemplate", "got.bin", "", "\r", "got.bin"},
        CommandCase{"LastLineWithoutLineEnd", "got.bin", "sx %s", "sx got.bi\r", "got.bin"},
        CommandCase{"NameTwice", "got.bin", "sx %s %s\n", "sx got.bin got.bin\r", "got.bin"},
        CommandCase{"PercentSignsAreText", "got.bin", "sx %d %n %x 100%% %s%\n", "sx %d %n %x 100% got.bin%\r",
                    "got.bin"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransferTest, LongDirectoryDoesNotSpoilTheName) {
  const std::string deep = "sub/" + std::string(90, 'd');
  std::filesystem::create_directories(deep);
  board_silent();
  board->on_command = [this] { press_now(0x1B, 0x01); };
  type(deep + "/data.bin\r");
  EXPECT_EQ(run(false, "sx %s\n"), 0);
  EXPECT_EQ(board->line, "sx data.bin\r");
  EXPECT_TRUE(dir.exists(deep + "/data.bin"));
}

TEST_F(TransferTest, CommandTooLongIsRefusedBeforeAnythingIsSent) {
  board_silent();
  type("abcdefgh.ijk\r");
  // 11 copies of the 12-character name: 132 characters and more.
  EXPECT_EQ(run(false, "%s%s%s%s%s%s%s%s%s%s%s\n"), 0);
  EXPECT_TRUE(rig.peer.got.empty());
  EXPECT_TRUE(status_showed(" Error:  command too long"));
  EXPECT_NE(rig.status().find(kNormal), std::string::npos);
  EXPECT_EQ(end_divisor, 12u);
  EXPECT_EQ(dir.read("abcdefgh.ijk"), "");
  EXPECT_EQ(rig.marks(), "");
}

TEST_F(TransferTest, CommandOf129CharactersIsSent) {
  board_silent();
  board->on_command = [this] { press_now(0x1B, 0x01); };
  type("ab\r");
  std::string tmpl = "%s" + std::string(126, 'x') + "\n";  // 129 characters, as a settings line holds
  EXPECT_EQ(run(false, tmpl.c_str()), 0);
  EXPECT_EQ(board->line, "ab" + std::string(126, 'x') + "\r");
  EXPECT_FALSE(status_showed(" Error:  command too long"));
}

TEST_F(TransferTest, CommandOfOneCharacterTooManyIsRefused) {
  board_silent();
  type("abc\r");
  std::string tmpl = "%s" + std::string(126, 'x') + "\n";  // 130 characters composed
  EXPECT_EQ(run(false, tmpl.c_str()), 0);
  EXPECT_TRUE(rig.peer.got.empty());
  EXPECT_TRUE(status_showed(" Error:  command too long"));
}

struct BadSpecCase {
  const char* name;
  const char* typed;
};

// Test names in ctest: the case, not its bytes.
void PrintTo(const BadSpecCase& c, std::ostream* os) { *os << c.name; }

class BadFilespec : public TransferTest, public ::testing::WithParamInterface<BadSpecCase> {};

TEST_P(BadFilespec, NothingOpenedNothingSent) {
  board_silent();
  type(std::string(GetParam().typed) + "\r");
  EXPECT_EQ(run(false, "sx %s\n"), 0);
  EXPECT_TRUE(status_showed(" Error:  bad filespec"));
  EXPECT_NE(rig.status().find(kNormal), std::string::npos);
  EXPECT_TRUE(rig.peer.got.empty());
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

INSTANTIATE_TEST_SUITE_P(Table, BadFilespec,
                         ::testing::Values(BadSpecCase{"Empty", ""}, BadSpecCase{"Blanks", "     "}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransferTest, BlankAnswerAfterAnEarlierTransferIsStillBad) {
  board_sends("first");
  type("got.bin\r");
  // typed once the first transfer is over
  rig.m.clock.schedule_at(20 * mach::kNsPerSec, [this] {
    for (char ch : std::string("   \r")) {
      auto k = mach::key_for_char(static_cast<std::uint8_t>(ch));
      press_now(k.first, k.second);
    }
  });
  int first = -1, second = -1;
  rig.run(
      [&] {
        wexlink::xfrbauddiv = 2;
        std::strcpy(wexlink::downloadstring, "sx %s\n");
        first = wexlink::downloadfile();
        second = wexlink::downloadfile();
      },
      12);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
  EXPECT_TRUE(status_showed(" Error:  bad filespec"));
  EXPECT_NE(rig.status().find(kNormal), std::string::npos);
  EXPECT_EQ(dir.read("got.bin"), padded("first"));
}

TEST_F(TransferTest, EscAtThePromptReturnsAtOnce) {
  board_silent();
  type("got.b");
  rig.m.keyboard.push(0x1B, 0x01);
  EXPECT_EQ(run(false, "sx %s\n"), 0);
  EXPECT_TRUE(rig.peer.got.empty());
  EXPECT_FALSE(dir.exists("got.b"));
  EXPECT_FALSE(status_showed("Error"));
  EXPECT_FALSE(status_showed("cancelled"));
  EXPECT_NE(rig.status().find(kNormal), std::string::npos);
}

TEST_F(TransferTest, ExtendedKeyAtThePromptGivesUp) {
  board_silent();
  type("got.bin");
  rig.m.keyboard.push(0, 0x3B);  // F1
  EXPECT_EQ(run(true, "rx %s\n"), 0);
  EXPECT_TRUE(rig.peer.got.empty());
  EXPECT_NE(rig.status().find(kNormal), std::string::npos);
}

TEST_F(TransferTest, EscWhileWaitingLeavesAnEmptyDownloadedFile) {
  dir.write("got.bin", "old contents");
  board_silent();
  board->on_command = [this] { press_now(0x1B, 0x01); };
  type("got.bin\r");
  EXPECT_EQ(run(false, "sx %s\n"), 0);
  EXPECT_EQ(dir.read("got.bin"), "");
  EXPECT_TRUE(status_showed(" Download cancelled"));
  EXPECT_EQ(rig.peer.got, bytes("sx got.bin\r"));
  EXPECT_EQ(end_divisor, 12u);
}

TEST_F(TransferTest, EscWhileWaitingCancelsAnUpload) {
  dir.write("src.bin", "keep me");
  board_silent();
  board->on_command = [this] { press_now(0x1B, 0x01); };
  type("src.bin\r");
  EXPECT_EQ(run(true, "rx %s\n"), 0);
  EXPECT_TRUE(status_showed(" Upload cancelled"));
  EXPECT_EQ(rig.peer.got, bytes("rx src.bin\r"));
  EXPECT_EQ(dir.read("src.bin"), "keep me");
}

TEST_F(TransferTest, AnotherKeySkipsTheWaitAndIsNotSent) {
  // The board starts its sender without a word; the user presses a key.
  std::string data = pattern(128, 5);
  tx = std::make_unique<xmtest::XSender>(rig.peer, data);
  auto tx_in = rig.peer.on_byte;
  board = std::make_unique<Board>(rig.peer);
  board->after = tx_in;
  board->on_command = [this] { press_now('x', 0x2D); };
  type("got.bin\r");
  EXPECT_EQ(run(false, "sx %s\n"), 1);
  EXPECT_EQ(dir.read("got.bin"), data);
  Bytes after(rig.peer.got.begin() + static_cast<std::ptrdiff_t>(board->line.size()), rig.peer.got.end());
  EXPECT_EQ(after, (Bytes{kNak, kAck, kNak, kAck}));  // the block, then the EOT asked about and taken
}

TEST_F(TransferTest, ExtendedKeySkipsTheWaitToo) {
  std::string data = pattern(10, 5);
  tx = std::make_unique<xmtest::XSender>(rig.peer, data);
  auto tx_in = rig.peer.on_byte;
  board = std::make_unique<Board>(rig.peer);
  board->after = tx_in;
  board->on_command = [this] { press_now(0, 0x48); };  // cursor up
  type("got.bin\r");
  EXPECT_EQ(run(false, "sx %s\n"), 1);
  EXPECT_EQ(dir.read("got.bin"), padded(data));
}

TEST_F(TransferTest, TheBoardsAnswerIsDrainedUntilTenQuietTicks) {
  // The answer keeps coming for a second, every 5 ticks a character; the
  // receiver's first NAK comes only after 10 quiet ticks and 18 more.
  std::string data = pattern(128, 6);
  board_sends(data);
  std::vector<ns_t> answer_at;
  board->on_command = [&] {
    for (int i = 0; i < 4; ++i) {
      ns_t t = rig.m.clock.now() + static_cast<ns_t>(i) * 5 * 54925401;
      rig.peer.send_at(t, bytes("."));
      answer_at.push_back(t);
    }
  };
  type("got.bin\r");
  EXPECT_EQ(run(false, "sx %s\n"), 1);
  EXPECT_EQ(dir.read("got.bin"), data);
  std::size_t nak = board->line.size();
  ASSERT_GT(rig.peer.got.size(), nak);
  EXPECT_EQ(rig.peer.got[nak], kNak);
  double quiet_ticks = static_cast<double>(rig.peer.got_at[nak] - answer_at.back()) / 54925401.0;
  EXPECT_GT(quiet_ticks, 10 + 18 - 1);
  EXPECT_LT(quiet_ticks, 10 + 18 + 2);
  EXPECT_FALSE(rig.m.screen.contains("...."));
}

TEST_F(TransferTest, UploadOfAMissingFile) {
  board_silent();
  type("missing.bin\r");
  EXPECT_EQ(run(true, "rx %s\n"), 0);
  EXPECT_TRUE(status_showed(" Error:  could not open file"));
  EXPECT_TRUE(rig.peer.got.empty());
  EXPECT_FALSE(dir.exists("missing.bin"));
}

TEST_F(TransferTest, UploadOfAFileThatCannotBeReadFails) {
  dir.write("src.bin", pattern(300, 3));
  testsupport::FailingFiles files;
  files.fail_read = 1;
  mach::ScopedDosFiles use(files);
  board_receives();
  type("src.bin\r");
  EXPECT_EQ(run(true, "rx %s\n"), 0);
  EXPECT_EQ(board->line, "rx src.bin\r");
  EXPECT_TRUE(rx->frames.empty());
  EXPECT_EQ(rx->cans, 5);
  EXPECT_EQ(rig.marks(), "Error or aborted");
}

TEST_F(TransferTest, PromptsEchoTheAnswer) {
  board_silent();
  board->on_command = [this] { press_now(0x1B, 0x01); };
  type("up.txt\r");
  dir.write("up.txt", "x");
  EXPECT_EQ(run(true, "rx %s\n"), 0);
  EXPECT_TRUE(status_showed(" Upload file: up.txt"));
}

// --- the local file: DOS names, files that are not regular, failures to store ---

TEST_F(TransferTest, UploadFindsAFileNamedWithBackslashes) {
  std::string data = pattern(200, 31);
  std::filesystem::create_directory("sub");
  dir.write("sub/up.bin", data);
  board_receives();
  type("sub\\up.bin\r");
  EXPECT_EQ(run(true, "rx %s\n"), 1);
  EXPECT_EQ(board->line, "rx up.bin\r");
  EXPECT_EQ(rx->data, padded(data));
  EXPECT_EQ(rig.marks(), "TTOK");
}

TEST_F(TransferTest, DownloadIntoADirectoryNamedWithBackslashes) {
  std::string data = pattern(200, 32);
  std::filesystem::create_directory("sub");
  board_sends(data);
  type("sub\\x.bin\r");
  EXPECT_EQ(run(false, "sx %s\n"), 1);
  EXPECT_EQ(board->line, "sx x.bin\r");
  EXPECT_EQ(dir.read("sub/x.bin"), padded(data));
  EXPECT_FALSE(dir.exists("sub\\x.bin"));
}

struct RefusedCase {
  const char* name;
  bool up;
  const char* typed;
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedLocalFile : public TransferTest, public ::testing::WithParamInterface<RefusedCase> {};

// A drive, a FIFO, a device, a directory or a link to a device: the open
// fails at once (nothing waits on a FIFO with no writer), nothing is sent,
// and what the name stood for is left as it was.
TEST_P(RefusedLocalFile, CouldNotOpenAndNothingSent) {
  const RefusedCase& k = GetParam();
  ASSERT_EQ(mkfifo("pipe", 0600), 0);
  std::filesystem::create_directory("adir");
  std::filesystem::create_symlink("/dev/zero", "zero");
  board_silent();
  type(std::string(k.typed) + "\r");
  EXPECT_EQ(run(k.up, k.up ? "rx %s\n" : "sx %s\n"), 0);
  EXPECT_TRUE(status_showed(" Error:  could not open file"));
  EXPECT_TRUE(rig.peer.got.empty());
  EXPECT_EQ(rig.marks(), "");
  EXPECT_EQ(end_divisor, 12u);
  EXPECT_TRUE(std::filesystem::is_fifo("pipe"));
  EXPECT_TRUE(std::filesystem::is_symlink("zero"));
  EXPECT_TRUE(std::filesystem::is_directory("adir"));
  EXPECT_FALSE(dir.exists("got.bin"));
}

INSTANTIATE_TEST_SUITE_P(Table, RefusedLocalFile,
                         ::testing::Values(RefusedCase{"UploadFromDrive", true, "c:\\up.bin"},
                                           RefusedCase{"DownloadToDrive", false, "c:got.bin"},
                                           RefusedCase{"UploadFromFifo", true, "pipe"},
                                           RefusedCase{"DownloadToFifo", false, "pipe"},
                                           RefusedCase{"UploadFromDirectory", true, "adir"},
                                           RefusedCase{"DownloadToDirectory", false, "adir"},
                                           RefusedCase{"UploadFromLinkToDevZero", true, "zero"},
                                           RefusedCase{"DownloadToLinkToDevZero", false, "zero"},
                                           RefusedCase{"DownloadToDevFull", false, "\\dev\\full"}),
                         [](const auto& info) { return std::string(info.param.name); });

// What the board got after the command line.
Bytes after_line(const Bytes& got, std::size_t line) {
  return got.size() < line ? Bytes{} : Bytes(got.begin() + static_cast<std::ptrdiff_t>(line), got.end());
}

TEST_F(TransferTest, DownloadThatCannotStoreABlockIsCancelled) {
  std::string data = pattern(1000, 33);
  board_sends(data);
  testsupport::FailingFiles files;
  files.fail_write = 3;
  mach::ScopedDosFiles use(files);
  type("got.bin\r");
  EXPECT_EQ(run(false, "sx %s\n"), 0);
  EXPECT_EQ(rig.marks(), "RRError or aborted");
  // block 3 is neither acknowledged nor kept
  EXPECT_EQ(after_line(rig.peer.got, board->line.size()), (Bytes{kNak, kAck, kAck, kCan, kCan, kCan, kCan, kCan}));
  EXPECT_EQ(dir.read("got.bin"), data.substr(0, 256));
  EXPECT_EQ(files.open_count(), 0);
  EXPECT_EQ(end_divisor, 12u);
}

TEST_F(TransferTest, DownloadWhoseFileCannotBeClosedIsNotOk) {
  std::string data = pattern(200, 34);
  board_sends(data);
  testsupport::FailingFiles files;
  files.fail_close = true;
  mach::ScopedDosFiles use(files);
  type("got.bin\r");
  EXPECT_EQ(run(false, "sx %s\n"), 0);
  EXPECT_EQ(rig.marks(), "RRError or aborted");
  EXPECT_EQ(after_line(rig.peer.got, board->line.size()),
            (Bytes{kNak, kAck, kAck, kNak, kAck, kCan, kCan, kCan, kCan, kCan}));
  EXPECT_EQ(files.closes, 1);
  EXPECT_EQ(files.open_count(), 0);
  EXPECT_EQ(end_divisor, 12u);
}

TEST_F(TransferTest, EveryAcknowledgedBlockIsInTheFileAtOnce) {
  // Looked at from outside the program when each ACK goes out: the file
  // already holds the block (no stream buffer keeps it back).
  std::string data = pattern(5000, 35);
  board_sends(data);
  std::vector<std::uintmax_t> size_at_ack;
  auto inner = board->after;
  board->after = [&](std::uint8_t b) {
    if (b == kAck) size_at_ack.push_back(std::filesystem::file_size("got.bin"));
    inner(b);
  };
  type("got.bin\r");
  EXPECT_EQ(run(false, "sx %s\n"), 1);
  ASSERT_EQ(size_at_ack.size(), 41u);
  for (std::size_t i = 0; i < 40; ++i) EXPECT_EQ(size_at_ack[i], 128 * (i + 1)) << "ACK " << i;
}

// A file size limit (ulimit -f) with SIGXFSZ ignored, as the runners do: the
// write that crosses it fails with EFBIG and takes the same way out.
TEST_F(TransferTest, DownloadBeyondTheFileSizeLimitIsCancelled) {
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  if (old.rlim_cur != RLIM_INFINITY && old.rlim_cur < 4096) GTEST_SKIP() << "a file size limit is already in force";
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit lim = old;
  lim.rlim_cur = 300;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
  std::string data = pattern(1000, 36);
  board_sends(data);
  type("got.bin\r");
  int result = run(false, "sx %s\n");
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(rig.marks(), "RRError or aborted");
  EXPECT_EQ(after_line(rig.peer.got, board->line.size()), (Bytes{kNak, kAck, kAck, kCan, kCan, kCan, kCan, kCan}));
  EXPECT_EQ(dir.read("got.bin").substr(0, 256), data.substr(0, 256));
  EXPECT_LE(dir.read("got.bin").size(), 300u);
}

// A real full disk: a 64 KiB tmpfs where the test may mount one.
TEST_F(TransferTest, DownloadToAFullDiskIsCancelled) {
  std::filesystem::create_directory("small");
  if (mount("boardkit-test", "small", "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  std::string data = pattern(70000, 37);
  board_sends(data);
  type("small\\got.bin\r");
  int result = run(false, "sx %s\n");
  std::string got = dir.read("small/got.bin");
  umount2("small", MNT_DETACH);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(rig.m.screen.contains("Error or aborted"));
  EXPECT_FALSE(rig.m.screen.contains("OK"));
  Bytes tail5(rig.peer.got.end() - 5, rig.peer.got.end());
  EXPECT_EQ(tail5, Bytes(5, kCan));
  EXPECT_LT(got.size(), data.size());
  EXPECT_EQ(got.substr(0, got.size() / 128 * 128), data.substr(0, got.size() / 128 * 128));
}

}  // namespace
