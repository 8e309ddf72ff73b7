// Debugging a program file on the runners as a user does it: Debian's gdb in
// batch mode against the tellurin runner's stub (--gdb), on a nasm program
// and a bcc one; and the trace of what a program does (--trace), line by
// line against the expected one.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/program_run.h"
#include "tests/support/tellurin_run.h"
#include "tests/support/wexlink_child.h"

namespace {

using testing::HasSubstr;
using testing::Not;
using testsupport::Ran;
using testsupport::run_tellurin;
using testsupport::TempDir;

const std::string kGuest = BOARDKIT_BINARY_DIR "/guest/";

// A loopback port free now.
int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct Session {
  Ran runner;
  std::string gdb;  // what gdb printed
  int gdb_code = -1;
};

// The program files of the tests in the run's folder, under the names the runner takes.
class Debugging : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::copy_file(kGuest + "debuggee.bin", dir.path() + "/DEBUGGEE.COM");
    std::filesystem::copy_file(kGuest + "runaway.bin", dir.path() + "/RUNAWAY.COM");
    port = free_port();
  }

  // tellurin with args, and gdb with the commands of script once the
  // runner waits for it (at_once: right away, gdb retries until it can
  // connect). The script starts connected, in the i8086 architecture.
  Session debug(std::vector<std::string> args, const std::string& script, bool at_once = false) {
    dir.write("session.gdb", "set pagination off\nset confirm off\nset architecture i8086\ntarget remote 127.0.0.1:" +
                                 std::to_string(port) + "\n" + script);
    pid_t gdb = -1;
    auto start_gdb = [&] {
      gdb = fork();
      if (gdb == 0) {
        std::FILE* out = std::fopen("gdb.out", "w");
        dup2(fileno(out), 1);
        dup2(fileno(out), 2);
        std::FILE* none = std::fopen("/dev/null", "r");
        dup2(fileno(none), 0);
        execlp("gdb", "gdb", "-batch", "-nx", "-x", "session.gdb", static_cast<char*>(nullptr));
        _exit(127);
      }
    };
    Session s;
    s.runner = run_tellurin(args, "", [&](const std::string& err) {
      if (gdb < 0 && (at_once || err.find("waiting for gdb") != std::string::npos)) start_gdb();
    });
    if (gdb > 0) {
      int status = 0;
      waitpid(gdb, &status, 0);
      s.gdb_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    s.gdb = read_file(dir.path() + "/gdb.out");
    return s;
  }
  std::string gdb_port() const { return "--gdb=" + std::to_string(port); }

  TempDir dir;
  int port = 0;
};

// ---- the gdb stub ----

// Break at an address, continue to it, step over a board service call,
// read and write a register and memory, detach: the program goes on with
// what gdb changed (its exit code is the byte gdb wrote).
TEST_F(Debugging, BreakStepInspectChangeAndDetach) {
  Session s = debug({"--cpu=386", gdb_port(), "telsvc", "DEBUGGEE.COM"},
                    "break *($cs*16+0x10e)\n"
                    "continue\n"
                    "printf \"at ip=%x ax=%x bx=%x\\n\", $eip-$cs*16, $eax, $ebx\n"
                    "stepi\n"
                    "printf \"stepped ip=%x ax=%x cf=%d\\n\", $eip-$cs*16, $eax, $eflags & 1\n"
                    "printf \"code=%d\\n\", *(unsigned char*)($cs*16+0x11c)\n"
                    "set var $eax = 0x1234\n"
                    "set {unsigned char}($cs*16+0x11c) = 9\n"
                    "stepi\n"
                    "printf \"stored=%x\\n\", *(unsigned short*)($cs*16+0x11a)\n"
                    "detach\n");
  EXPECT_THAT(s.gdb, HasSubstr("Breakpoint 1, 0x"));
  EXPECT_THAT(s.gdb, HasSubstr("at ip=10e ax=5 bx=0\n")) << "the first call and MOV BX,0 ran";
  EXPECT_THAT(s.gdb, HasSubstr("stepped ip=110 ax=ffff cf=0\n")) << "INT F4h ran whole, read the port";
  EXPECT_THAT(s.gdb, HasSubstr("code=7\n"));
  EXPECT_THAT(s.gdb, HasSubstr("stored=1234\n")) << "the program stored the AX gdb wrote";
  EXPECT_THAT(s.gdb, HasSubstr("detached"));
  EXPECT_EQ(s.gdb_code, 0) << s.gdb;
  EXPECT_EQ(s.runner.code, 9) << s.runner.err;
  EXPECT_THAT(s.runner.err, HasSubstr("tellurin: gdb: waiting for gdb on 127.0.0.1:" + std::to_string(port) +
                                      " (target remote :" + std::to_string(port) + ")"));
  EXPECT_THAT(s.runner.err, HasSubstr("tellurin: gdb: gdb detached: the program goes on"));
  EXPECT_THAT(s.runner.err, HasSubstr("tellurin: DEBUGGEE.COM: ended with exit code 9\n"));
}

// gdb's first look: the program stands before its first instruction, EIP
// the real address CS*16+IP, the 16-bit registers zero-extended.
TEST_F(Debugging, TheProgramWaitsAtItsFirstInstruction) {
  Session s = debug({"--cpu=386", gdb_port(), "telsvc", "DEBUGGEE.COM"},
                    "printf \"ip=%x real=%d sp=%x flags=%x\\n\", $eip-$cs*16, $eip == $cs*16+0x100, $esp, $eflags\n"
                    "x/3xb $pc\n"
                    "detach\n");
  // FLAGS as the 386 shows them: bit 15 reads 0.
  EXPECT_THAT(s.gdb, HasSubstr("ip=100 real=1 sp=fffe flags=7202\n"));
  EXPECT_THAT(s.gdb, HasSubstr(":\t0xb8\t0x05\t0x00\n")) << "MOV AX,5 at the pc";
  EXPECT_EQ(s.runner.code, 7);
}

// A watchpoint stops after the store into its word; the program then runs
// to its end, which gdb hears as the exit code.
TEST_F(Debugging, WatchpointThenTheProgramsEnd) {
  Session s = debug({"--cpu=386", gdb_port(), "telsvc", "DEBUGGEE.COM"},
                    "eval \"watch *(unsigned short*)0x%x\", $cs*16+0x11a\n"
                    "continue\n"
                    "printf \"watched ip=%x\\n\", $eip-$cs*16\n"
                    "delete\n"
                    "continue\n");
  EXPECT_THAT(s.gdb, HasSubstr("Hardware watchpoint 1"));
  EXPECT_THAT(s.gdb, HasSubstr("Old value = 0\nNew value = 65535\n"));
  EXPECT_THAT(s.gdb, HasSubstr("watched ip=113\n")) << "after the MOV [value],AX";
  EXPECT_THAT(s.gdb, HasSubstr("exited with code 07"));
  EXPECT_EQ(s.runner.code, 7);
  EXPECT_THAT(s.runner.err, HasSubstr("tellurin: gdb: the program ended: gdb let go of the board"));
}

// An access watchpoint and a read one stop at the instruction after the
// access (the program's own: the frame INT n stacks is the core's work).
TEST_F(Debugging, AccessAndReadWatchpoints) {
  Session s = debug({"--cpu=386", gdb_port(), "telsvc", "DEBUGGEE.COM"},
                    "eval \"awatch *(unsigned short*)0x%x\", $cs*16+0x11a\n"
                    "continue\n"
                    "printf \"access ip=%x\\n\", $eip-$cs*16\n"
                    "delete\n"
                    "eval \"rwatch *(unsigned char*)0x%x\", $cs*16+0x11c\n"
                    "continue\n"
                    "printf \"read ip=%x\\n\", $eip-$cs*16\n"
                    "kill\n");
  EXPECT_THAT(s.gdb, HasSubstr("Hardware access (read/write) watchpoint 1"));
  EXPECT_THAT(s.gdb, HasSubstr("access ip=113\n")) << "after MOV [value],AX";
  EXPECT_THAT(s.gdb, HasSubstr("Hardware read watchpoint 2"));
  EXPECT_THAT(s.gdb, HasSubstr("Value = 7"));
  EXPECT_THAT(s.gdb, HasSubstr("read ip=116\n")) << "after MOV AL,[code]";
  EXPECT_EQ(s.runner.code, 130);
}

// kill ends the runner as a run the user ends, with its code and message.
TEST_F(Debugging, KillEndsTheRunner) {
  Session s = debug({"--cpu=386", gdb_port(), "telsvc", "DEBUGGEE.COM", "teldemo"}, "kill\n");
  EXPECT_THAT(s.gdb, HasSubstr("killed"));
  EXPECT_EQ(s.runner.code, 130);
  EXPECT_THAT(s.runner.err, HasSubstr("tellurin: gdb: killed from gdb"));
  EXPECT_THAT(s.runner.err, HasSubstr("tellurin: DEBUGGEE.COM: killed from gdb\n"));
  EXPECT_THAT(s.runner.out, Not(HasSubstr("TELDEMO"))) << "the programs after it never ran";
}

// Ctrl-C (gdb's SIGINT while it waits on continue) stops a program that
// never ends, at its loop.
TEST_F(Debugging, CtrlCStopsARunningProgram) {
  Session s = debug({"--cpu=386", "--time-limit=100000", gdb_port(), "RUNAWAY.COM"},
                    "shell (sleep 0.5; kill -INT $PPID) &\n"
                    "continue\n"
                    "printf \"ip=%x\\n\", $eip-$cs*16\n"
                    "kill\n");
  EXPECT_THAT(s.gdb, HasSubstr("Program received signal SIGINT"));
  EXPECT_THAT(s.gdb, HasSubstr("ip=100\n"));
  EXPECT_EQ(s.runner.code, 130);
}

// A fault the run stops on stops for gdb first, with its message; then the
// run ends as without gdb.
TEST_F(Debugging, AFaultStopsForGdbThenEndsTheRun) {
  Session s = debug({"--cpu=386", "--time-limit=1", gdb_port(), "RUNAWAY.COM"},
                    "continue\n"
                    "printf \"ip=%x\\n\", $eip-$cs*16\n"
                    "continue\n");
  EXPECT_THAT(s.gdb, HasSubstr("the run stops: RUNAWAY.COM ran past the virtual time limit of 1.000 s"));
  EXPECT_THAT(s.gdb, HasSubstr("Program received signal SIGSEGV"));
  EXPECT_THAT(s.gdb, HasSubstr("ip=100\n"));
  EXPECT_THAT(s.gdb, HasSubstr("Program terminated with signal SIGSEGV"));
  EXPECT_EQ(s.runner.code, 5);
  EXPECT_THAT(s.runner.err,
              HasSubstr("tellurin: the emulated board stopped: RUNAWAY.COM ran past the virtual time limit"));
}

// One gdb holds the board: a second connection is told so and closed.
TEST_F(Debugging, ASecondConnectionIsRefused) {
  Session s = debug({"--cpu=386", gdb_port(), "telsvc", "DEBUGGEE.COM"},
                    "python import socket; c = socket.create_connection((\"127.0.0.1\", " + std::to_string(port) +
                        ")); print(\"second: \" + c.recv(200).decode().strip())\n"
                        "detach\n");
  EXPECT_THAT(s.gdb,
              HasSubstr("second: tellurin: the board is already held by a gdb connection; this one is refused\n"));
  EXPECT_THAT(s.runner.err,
              HasSubstr("tellurin: gdb: a second connection was refused: one gdb holds the board at a time"));
  EXPECT_EQ(s.runner.code, 7);
}

// A client that goes away without a word detaches: its breakpoints go with it.
TEST_F(Debugging, ADisconnectIsADetach) {
  Session s = debug({"--cpu=386", gdb_port(), "telsvc", "DEBUGGEE.COM"},
                    "set breakpoint always-inserted on\n"
                    "break *($cs*16+0x10e)\n"
                    "disconnect\n");
  EXPECT_THAT(s.runner.err, HasSubstr("tellurin: gdb: the connection closed: detached, the program goes on"));
  EXPECT_EQ(s.runner.code, 7);
}

// nowait: the program runs at once; gdb that connects later stops it where it is.
TEST_F(Debugging, NowaitRunsAtOnceAndStopsWhenGdbComes) {
  Session s = debug({"--cpu=386", "--time-limit=100000", gdb_port() + ",nowait", "RUNAWAY.COM"},
                    "printf \"ip=%x\\n\", $eip-$cs*16\n"
                    "kill\n",
                    true);
  EXPECT_THAT(s.runner.err, Not(HasSubstr("waiting for gdb")));
  EXPECT_THAT(s.gdb, HasSubstr("ip=100\n"));
  EXPECT_EQ(s.runner.code, 130);
}

// The board's clock stands still while gdb holds it: the program's trace
// under breakpoints and steps is the one of a run without gdb.
TEST_F(Debugging, StoppingNeverChangesWhatTheProgramSees) {
  Ran plain = run_tellurin({"--cpu=386", "--trace=plain.trace", "telsvc", "DEBUGGEE.COM"}, "");
  ASSERT_EQ(plain.code, 7) << plain.err;
  Session s = debug({"--cpu=386", "--trace=held.trace", gdb_port(), "telsvc", "DEBUGGEE.COM"},
                    "break *($cs*16+0x109)\n"
                    "break *($cs*16+0x113)\n"
                    "continue\n"
                    "stepi\n"
                    "stepi\n"
                    "continue\n"
                    "stepi\n"
                    "continue\n");
  EXPECT_EQ(s.runner.code, 7);
  EXPECT_THAT(s.gdb, HasSubstr("exited with code 07"));
  EXPECT_EQ(dir.read("held.trace"), dir.read("plain.trace"));
}

// A C program built by bcc: break at its service call, step over it, go on to the end.
TEST_F(Debugging, ABccProgram) {
  const std::string com = kGuest + "cservice.com";
  if (!std::filesystem::exists(com)) GTEST_SKIP() << "no bcc: the C guest programs are not built";
  std::filesystem::copy_file(com, dir.path() + "/CSERVICE.COM");
  // Where its INT F4h lies: the first CD F4 in the file, loaded at 0100h.
  const std::string bytes = read_file(com);
  const std::size_t at = bytes.find("\xCD\xF4");
  ASSERT_NE(at, std::string::npos);
  char offset[16];
  std::snprintf(offset, sizeof offset, "%zx", at + 0x100);
  Session s = debug({"--cpu=386", gdb_port(), "telsvc", "CSERVICE.COM"},
                    std::string("break *($cs*16+0x") + offset +
                        ")\n"
                        "continue\n"
                        "printf \"first ip=%x ax=%x bx=%x dx=%x\\n\", $eip-$cs*16, $eax, $ebx, $edx\n"
                        "continue\n"
                        "printf \"second bx=%x\\n\", $ebx\n"
                        "stepi\n"
                        "printf \"stepped ip=%x ax=%x\\n\", $eip-$cs*16, $eax\n"
                        "delete\n"
                        "continue\n");
  char want[64];
  std::snprintf(want, sizeof want, "first ip=%zx ax=5 bx=1 dx=ff74\n", at + 0x100);
  EXPECT_THAT(s.gdb, HasSubstr(want));
  EXPECT_THAT(s.gdb, HasSubstr("second bx=0\n"));
  std::snprintf(want, sizeof want, "stepped ip=%zx ax=ffff\n", at + 0x102);
  EXPECT_THAT(s.gdb, HasSubstr(want));
  EXPECT_THAT(s.gdb, HasSubstr("exited with code 07"));
  EXPECT_EQ(s.runner.code, 7);
}

// ---- the trace ----

// Every port access and service call of a short program, each line as expected.
TEST_F(Debugging, TheTraceOfAShortProgram) {
  Ran r = run_tellurin({"--cpu=386", "--trace=run.trace", "telsvc", "DEBUGGEE.COM"}, "");
  ASSERT_EQ(r.code, 7) << r.err;
  const std::vector<std::string> got = lines_of(dir.read("run.trace"));
  const std::vector<std::string> want = lines_of(read_file(BOARDKIT_SOURCE_DIR "/tests/debug/debuggee.trace"));
  for (std::size_t i = 0; i < std::max(got.size(), want.size()); ++i)
    EXPECT_EQ(i < got.size() ? got[i] : "(none)", i < want.size() ? want[i] : "(none)") << "line " << i + 1;
}

// --trace-what keeps only the kinds named: here the board service calls.
TEST_F(Debugging, TraceWhatKeepsTheKindsNamed) {
  Ran r = run_tellurin({"--cpu=386", "--trace=f4.trace", "--trace-what=f4", "telsvc", "DEBUGGEE.COM"}, "");
  ASSERT_EQ(r.code, 7) << r.err;
  std::vector<std::string> want;
  for (const std::string& line : lines_of(read_file(BOARDKIT_SOURCE_DIR "/tests/debug/debuggee.trace")))
    if (line.find(" F4 BX=") != std::string::npos) want.push_back(line);
  ASSERT_EQ(want.size(), 2u);
  EXPECT_EQ(lines_of(dir.read("f4.trace")), want);
}

// Interrupt requests raised and taken: TELDEMO's echo over COM2 with TELSVC's
// receive interrupt, in native code, named by their source and vector.
TEST_F(Debugging, TheTraceOfInterruptRequests) {
  Ran r = run_tellurin({"--trace=irq.trace", "--trace-what=irq", "telsvc", "teldemo"}, "a!x");
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<std::string> lines = lines_of(dir.read("irq.trace"));
  // The board's tick interrupts too: its request and the serial port's
  // each come with their own vector.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_THAT(lines[0], testing::MatchesRegex("[0-9]+\\.[0-9]{9} .+ IRQ raised: timer"));
  EXPECT_THAT(lines[1], testing::EndsWith(" IRQ taken: vector 08"));
  std::size_t serial = 0;
  while (serial < lines.size() && lines[serial].find("IRQ raised: serial port 1") == std::string::npos) ++serial;
  ASSERT_LT(serial + 1, lines.size()) << "no request of serial port 1";
  EXPECT_THAT(lines[serial], testing::MatchesRegex("[0-9]+\\.[0-9]{9} .+ IRQ raised: serial port 1"));
  EXPECT_THAT(lines[serial + 1], testing::EndsWith(" IRQ taken: vector 11"));
  EXPECT_EQ(lines[serial + 1].substr(0, 11), lines[serial].substr(0, 11)) << "taken at once";
}

// A stop that names a fault names the last events traced too.
TEST_F(Debugging, AFaultsMessageNamesTheLastEvents) {
  // On the PC nothing serves INT F4h: the program's first call stops the run.
  testsupport::WexlinkChild c({"--headless", "--time-limit=3", "--trace=pc.trace", "--program=DEBUGGEE.COM"});
  EXPECT_EQ(c.wait(120), 5);
  EXPECT_THAT(c.err, HasSubstr("DEBUGGEE.COM: an INT instruction at "));
  EXPECT_THAT(c.err, HasSubstr("went through vector 0xF4, which is empty (0000:0000)\n"
                               "  the last events traced:\n"));
  EXPECT_THAT(c.err, HasSubstr(":0109 INT F4 AH=00 AL=05\n"));
  const std::vector<std::string> traced = lines_of(dir.read("pc.trace"));
  ASSERT_FALSE(traced.empty());
  EXPECT_THAT(c.err, HasSubstr("    " + traced.back() + "\n"));
}

// ---- the options ----

struct BadOption {
  std::vector<std::string> args;
  std::string message;
};

TEST_F(Debugging, BadOptionsEndWithExitTwo) {
  // The port in use: another socket listens on it.
  int held = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  ASSERT_EQ(bind(held, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(held, 1), 0);
  const std::string p = std::to_string(port);
  const BadOption cases[] = {
      {{"--gdb=0", "DEBUGGEE.COM"},
       "tellurin: --gdb=0 is not a TCP port (1 to 65535), e.g. --gdb=1234 (see tellurin --help)\n"},
      {{"--gdb=1234,later", "DEBUGGEE.COM"},
       "tellurin: --gdb=1234,later: after the port only \",nowait\" may follow (see tellurin --help)\n"},
      {{"--gdb=1234", "telsvc"},
       "tellurin: --gdb needs a DOS program file to debug (.COM or .EXE) (see tellurin --help)\n"},
      {{"--trace-what=io", "DEBUGGEE.COM"}, "tellurin: --trace-what needs --trace=FILE (see tellurin --help)\n"},
      {{"--trace=t", "--trace-what=io,disk", "DEBUGGEE.COM"},
       "tellurin: --trace-what=io,disk: 'disk' is not one of io, int, dos, bios, f4, irq (see tellurin --help)\n"},
      {{"--trace=nodir/t", "DEBUGGEE.COM"}, "tellurin: --trace=nodir/t: cannot write: No such file or directory\n"},
      {{"--gdb=" + p, "DEBUGGEE.COM"},
       "tellurin: --gdb=" + p + ": cannot listen on 127.0.0.1:" + p + ": Address already in use\n"},
  };
  for (const BadOption& c : cases) {
    SCOPED_TRACE(c.args[0]);
    Ran r = run_tellurin(c.args, "");
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, c.message);
  }
  close(held);
  testsupport::WexlinkChild w({"--headless", "--gdb=1234"});
  EXPECT_EQ(w.wait(60), 2);
  EXPECT_EQ(w.err, "wexlink: --gdb needs a DOS program file to debug (--program=FILE) (see wexlink --help)\n");
}

}  // namespace
