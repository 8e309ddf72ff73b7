// The two runners' shared frame: the same mistake on either runner's command
// line, or in its script, gives the same message, in one format, with the
// same exit code and nothing run; a run stopped the same way is told in
// the same words; the shared option table reads and writes its options as
// one.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "host/lib/run/run_stop.h"
#include "host/lib/run/runner_frame.h"
#include "host/lib/run/runner_options.h"
#include "machine/core/error.h"
#include "tests/support/program_run.h"
#include "tests/support/runner_path.h"
#include "tests/support/tellurin_run.h"
#include "tests/support/wexlink_child.h"

namespace {

using testsupport::Ran;
using testsupport::TempDir;

Ran run_wexlink(const std::vector<std::string>& args) {
  testsupport::WexlinkChild c(args);
  int code = c.wait(120);
  return {code, c.out, c.err};
}

std::string replaced(std::string text, const std::string& word, const std::string& by) {
  for (std::size_t at = 0; (at = text.find(word, at)) != std::string::npos; at += by.size())
    text.replace(at, word.size(), by);
  return text;
}

// The words of a case, for one runner: NAME its name, LINE its line's
// option (line, com2), MACHINE "PC" or "board"; an argument PROGRAM=FILE
// is the program file FILE as the runner takes it (wexlink --program=FILE,
// tellurin FILE).
struct RunnerWords {
  std::string name, line, machine;
};
const RunnerWords kTellurin{"tellurin", "com2", "board"};
const RunnerWords kWexlink{"wexlink", "line", "PC"};

std::string in_words(const std::string& text, const RunnerWords& r) {
  return replaced(replaced(replaced(text, "NAME", r.name), "LINE", r.line), "MACHINE", r.machine);
}

std::vector<std::string> args_for(const std::vector<std::string>& args, const RunnerWords& r) {
  std::vector<std::string> out;
  bool program = false;
  for (const std::string& a : args) {
    std::string w = in_words(a, r);
    if (w.compare(0, 8, "PROGRAM=") == 0) {
      program = true;
      w = r.name == "wexlink" ? "--program=" + w.substr(8) : w.substr(8);
    }
    out.push_back(w);
  }
  // tellurin needs a program to run, wexlink a run without a terminal.
  if (r.name == "tellurin" && !program) out.push_back("telsvc");
  if (r.name == "wexlink") out.insert(out.begin(), "--headless");
  return out;
}

Ran run_runner(const RunnerWords& r, const std::vector<std::string>& args) {
  return r.name == "tellurin" ? testsupport::run_tellurin(args_for(args, r), "") : run_wexlink(args_for(args, r));
}

struct Mistake {
  const char* what;
  std::vector<std::string> args;
  // What both runners say after "NAME: ", in the words above.
  std::string says;
};

class SameMistake : public testing::TestWithParam<Mistake> {};

TEST_P(SameMistake, BothRunnersSayTheSameAndExitTwo) {
  TempDir dir;
  // The files the cases name: bad scripts, an empty program file.
  for (const auto& [name, text] : {std::pair<const char*, const char*>{"bad.script", "type a\nwait soon\n"},
                                   {"key.script", "key alt-9\n"},
                                   {"quote.script", "expect \"open\n"},
                                   {"NOTDOS.COM", ""}})
    dir.write(name, text);
  mkdir("adir", 0755);
  const Mistake& c = GetParam();
  for (const RunnerWords& r : {kTellurin, kWexlink}) {
    SCOPED_TRACE(r.name);
    const Ran ran = run_runner(r, c.args);
    EXPECT_EQ(ran.code, 2);
    EXPECT_EQ(ran.out, "") << "nothing runs";
    EXPECT_EQ(ran.err, r.name + ": " + in_words(c.says, r) + "\n");
    EXPECT_FALSE(dir.exists("s.log")) << "no log is left by a run that did not start";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SameMistake,
    testing::Values(
        Mistake{"unknown_option", {"--bogus"}, "unknown option --bogus (see NAME --help)"},
        Mistake{"unknown_option_with_value", {"--bogus=1"}, "unknown option --bogus (see NAME --help)"},
        Mistake{"value_missing", {"--log"}, "the option --log needs a value: --log=... (see NAME --help)"},
        Mistake{"value_apart", {"--log", "s.log"}, "the option --log needs a value: --log=... (see NAME --help)"},
        Mistake{"value_empty", {"--script="}, "the option --script needs a value: --script=... (see NAME --help)"},
        Mistake{
            "dos_root_empty", {"--dos-root="}, "the option --dos-root needs a value: --dos-root=... (see NAME --help)"},
        Mistake{"value_not_taken", {"--no-lock=yes"}, "the option --no-lock takes no value (see NAME --help)"},
        Mistake{"help_takes_none", {"--help=me"}, "the option --help takes no value (see NAME --help)"},
        Mistake{"log_sent_alone", {"--log-sent"}, "--log-sent needs --log=FILE (see NAME --help)"},
        Mistake{"ident",
                {"--ident=board"},
                "--ident=board is neither a hexadecimal 16-bit word (0000 to FFFF) nor fail (see NAME --help)"},
        Mistake{"ident_too_long",
                {"--ident=12345"},
                "--ident=12345 is neither a hexadecimal 16-bit word (0000 to FFFF) nor fail (see NAME --help)"},
        Mistake{"cpu", {"--cpu=286"}, "--cpu=286 is neither 186 nor 386 (see NAME --help)"},
        Mistake{"cpu_speed",
                {"--cpu-speed=fast"},
                "--cpu-speed=fast is not a number of million instructions a second (0.001 to 10000) (see NAME --help)"},
        Mistake{"cpu_clock",
                {"--cpu-clock=40MHz"},
                "--cpu-clock=40MHz is not a number of megahertz (0.1 to 1000) (see NAME --help)"},
        Mistake{"time_limit",
                {"--time-limit=soon"},
                "--time-limit=soon is not a positive number of seconds (see NAME --help)"},
        Mistake{"time_limit_zero",
                {"--time-limit=0"},
                "--time-limit=0 is not a positive number of seconds (see NAME --help)"},
        Mistake{"line_form",
                {"--LINE=tcp:nohost"},
                "the line \"tcp:nohost\" needs the form tcp:HOST:PORT (see NAME --help)"},
        Mistake{"gdb_port",
                {"--gdb=0", "PROGRAM=NOTDOS.COM"},
                "--gdb=0 is not a TCP port (1 to 65535), e.g. --gdb=1234 (see NAME --help)"},
        Mistake{"trace_what_alone",
                {"--trace-what=io", "PROGRAM=NOTDOS.COM"},
                "--trace-what needs --trace=FILE (see NAME --help)"},
        Mistake{"script_missing",
                {"--log=s.log", "--script=none.script"},
                "cannot read the script none.script: No such file or directory (see NAME --help)"},
        Mistake{"script_a_directory",
                {"--log=s.log", "--script=adir"},
                "cannot read the script adir: Is a directory (see NAME --help)"},
        Mistake{"script_bad_line",
                {"--log=s.log", "--script=bad.script"},
                "bad.script:2: \"soon\" is not a number of seconds (0 to 86400) (see NAME --help)"},
        Mistake{
            "script_bad_key", {"--script=key.script"}, "key.script:1: unknown key name \"alt-9\" (see NAME --help)"},
        Mistake{"script_open_quote",
                {"--script=quote.script"},
                "quote.script:1: the quoted text has no closing quote (see NAME --help)"},
        Mistake{"log_cannot_be_opened",
                {"--log=adir/none/s.log"},
                "cannot open the session log adir/none/s.log: No such file or directory"},
        Mistake{"dos_root_missing",
                {"--log=s.log", "--dos-root=none", "PROGRAM=NOTDOS.COM"},
                "--dos-root=none: cannot open it as drive C:'s root: No such file or directory"}),
    [](const testing::TestParamInfo<Mistake>& i) { return i.param.what; });

// An expect that is not met ends either run with exit code 3 and one
// message in one wording: the script's line, the text, the time allowed,
// and what it watched (WEXLINK's screen, with what the screen showed; the
// board's console, after the name of the program it stopped).
TEST(SameStop, AnExpectNotMetIsToldAlikeWithExitThree) {
  TempDir dir;
  dir.write("s.script", "expect \"never shown\" 0.5\n");
  const Ran t = testsupport::run_tellurin({"--script=s.script", "telsvc", "teldemo"}, "");
  const Ran w = run_wexlink({"--headless", "--script=s.script"});
  EXPECT_EQ(t.code, 3);
  EXPECT_EQ(w.code, 3);
  const std::string said = "s.script:1: the WHAT did not show \"never shown\" within 0.5 s";
  const std::string tail = t.err.substr(t.err.rfind("tellurin: "));
  EXPECT_EQ(tail, "tellurin: teldemo: " + replaced(said, "WHAT", "console") + "\n") << t.err;
  const std::string head = "wexlink: " + replaced(said, "WHAT", "screen") + "; it shows:\n";
  EXPECT_EQ(w.err.compare(0, head.size(), head), 0) << w.err;
}

// --script=- reads the script from standard input in both runners, named
// "stdin" in its messages.
TEST(SameScript, ADashReadsTheScriptFromStandardInput) {
  TempDir dir;
  const Ran t = testsupport::run_tellurin({"--script=-", "telsvc", "teldemo"}, "expect \"never shown\" 0.5\n");
  EXPECT_EQ(t.code, 3);
  EXPECT_EQ(t.err.substr(t.err.rfind("tellurin: ")),
            "tellurin: teldemo: stdin:1: the console did not show \"never shown\" within 0.5 s\n");
  // wexlink's standard input is empty here: a script with no steps, after
  // which WEXLINK may run on only a while.
  const Ran w = run_wexlink({"--headless", "--script=-"});
  EXPECT_EQ(w.code, 3);
  EXPECT_EQ(w.err, "wexlink: the script stdin ended, and WEXLINK was still running 60 s later\n");
}

// A program file that runs past the time limit stops either runner with
// exit code 5 and the same message but for the machine's name.
TEST(SameStop, TheTimeLimitIsToldAlikeWithExitFive) {
  TempDir dir;
  std::filesystem::copy_file(BOARDKIT_BINARY_DIR "/guest/runaway.bin", dir.path() + "/RUNAWAY.COM");
  // A script and the simulated board: wexlink's run goes in virtual time.
  dir.write("idle.script", "wait 30\n");
  std::string said[2];
  int i = 0;
  for (const RunnerWords& r : {kTellurin, kWexlink}) {
    SCOPED_TRACE(r.name);
    const Ran ran = run_runner(r, {"--time-limit=2", "--cpu=386", "--script=idle.script", "PROGRAM=RUNAWAY.COM"});
    EXPECT_EQ(ran.code, 5);
    EXPECT_EQ(ran.out, "");
    const std::string head = r.name + ": the emulated " + r.machine + " stopped: ";
    ASSERT_EQ(ran.err.compare(0, head.size(), head), 0) << ran.err;
    said[i++] = ran.err.substr(head.size());
  }
  EXPECT_EQ(said[0], said[1]);
  EXPECT_EQ(said[0].compare(0, 57, "RUNAWAY.COM ran past the virtual time limit of 2.000 s wi"), 0) << said[0];
}

// The options both runners share are in both runners' --help, once each,
// in the same words but for the defaults.
TEST(RunnerHelp, BothListEverySharedOptionOnce) {
  TempDir dir;
  const Ran t = testsupport::run_tellurin({"--help"}, "");
  const Ran w = run_wexlink({"--help"});
  for (const auto& [name, r] : {std::pair<std::string, const Ran&>{"tellurin", t}, {"wexlink", w}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    for (const char* opt : {"  --log=FILE", "  --log-sent", "  --no-lock", "  --script=FILE", "  --ident=WORD|fail",
                            "  --dos-root=DIR", "  --dos-strict", "  --no-idle-skip", "  --cpu=186|386",
                            "  --cpu-clock=MHZ", "  --cpu-speed=MIPS", "  --time-limit=S", "  --gdb=PORT[,nowait]",
                            "  --trace=FILE", "  --trace-what=KINDS", "  --help", "  --version", "Exit code: "}) {
      const std::size_t at = r.out.find(opt);
      EXPECT_NE(at, std::string::npos) << opt;
      EXPECT_EQ(r.out.find(opt, at + 1), std::string::npos) << opt << " twice";
    }
  }
}

// One SIGPIPE rule: a reader of standard output that went away ends either
// runner as SIGPIPE, even when the parent left the signal ignored.
TEST(SamePipeRule, AReaderThatWentAwayEndsBothRunnersAsSigpipe) {
  for (const char* name : {"tellurin", "wexlink"}) {
    SCOPED_TRACE(name);
    const std::string path = testsupport::runner_path(name);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    close(p[0]);  // nobody reads
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::signal(SIGPIPE, SIG_IGN);
      dup2(p[1], STDOUT_FILENO);
      execl(path.c_str(), path.c_str(), "--help", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(p[1]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WIFSIGNALED(status) ? WTERMSIG(status) : 0, SIGPIPE);
  }
}

// ---- the table itself ----

struct Parsed {
  bool ok;
  std::string error;
  std::vector<std::string> words;
  host::CommonOptions o;
};

Parsed parse(std::vector<std::string> args, host::WordRule rule = nullptr) {
  Parsed p;
  const host::CommonDefaults d{"r",
                               25,
                               "line",
                               "the line",
                               {host::LineKind::Board},
                               0x00FC,
                               "00FC",
                               {mach::CpuModel::i80386, {25000000}},
                               60,
                               "the script",
                               "the program file"};
  host::CommandLine line = host::begin_command_line(&p.o, d);
  host::add_program_options(&line, &p.o, d);
  host::add_help_options(&line, &p.o);
  if (rule) line.set_word_rule(rule);
  args.insert(args.begin(), "r");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  p.ok = line.parse(static_cast<int>(argv.size()), argv.data(), &p.words, &p.error) &&
         host::check_common_options(p.o, &p.error);
  return p;
}

TEST(CommandLineTest, ValuesOnlyAfterAnEqualsSignAndWordsKeptInOrder) {
  Parsed p = parse({"/B9600", "--ident=43fd", "--cpu=186", "-x", "--time-limit=2.5", "--", "--log=x", "y"});
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.words, (std::vector<std::string>{"/B9600", "-x", "--log=x", "y"}));
  EXPECT_EQ(p.o.ident, 0x43FD);
  EXPECT_EQ(p.o.cpu.model, mach::CpuModel::i80186);
  EXPECT_EQ(p.o.time_limit, 2500 * mach::kNsPerMs) << "the time limit is held in nanoseconds";
  EXPECT_TRUE(p.o.log.empty()) << "after a lone --, words are the program's";
  // "--log FILE" never takes FILE as its value.
  Parsed q = parse({"--log", "FILE"});
  EXPECT_FALSE(q.ok);
  EXPECT_EQ(q.error, "the option --log needs a value: --log=...");
  // A unique beginning is the option; one that is not unique is none.
  Parsed r = parse({"--no-idle", "--dos-s"});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_FALSE(r.o.idle_skip);
  EXPECT_TRUE(r.o.dos_strict);
  EXPECT_EQ(parse({"--cpu-"}).error, "unknown option --cpu-");
}

TEST(CommandLineTest, DefaultsComeFromTheRunnerAndTheLaterCpuOptionCounts) {
  Parsed p = parse({});
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.o.ident, 0x00FC);
  EXPECT_FALSE(p.o.ident_fails);
  EXPECT_EQ(p.o.time_limit, 60 * mach::kNsPerSec);
  EXPECT_EQ(p.o.cpu.clock.hz, 25000000);
  EXPECT_EQ(p.o.cpu.instructions_per_second, 0u);
  EXPECT_EQ(p.o.line.kind, host::LineKind::Board);
  EXPECT_TRUE(p.o.lock);
  EXPECT_TRUE(p.o.idle_skip);
  Parsed speed = parse({"--cpu-clock=8", "--cpu-speed=2.5"});
  EXPECT_EQ(speed.o.cpu.instructions_per_second, 2500000u);
  Parsed clock = parse({"--cpu-speed=2.5", "--cpu-clock=8"});
  EXPECT_EQ(clock.o.cpu.instructions_per_second, 0u);
  EXPECT_EQ(clock.o.cpu.clock.hz, 8000000);
  Parsed fails = parse({"--ident=fail"});
  EXPECT_TRUE(fails.o.ident_fails);
}

TEST(CommandLineTest, ARunnersWordRuleSeesEveryWordBeforeTheLoneDashes) {
  std::vector<std::string> seen;
  auto rule = [&seen](const std::string& w, std::string* error) {
    seen.push_back(w);
    if (w == "-h") return host::WordIs::Taken;
    if (w == "-b") {
      *error = "no -b here";
      return host::WordIs::Refused;
    }
    return host::WordIs::Positional;
  };
  Parsed p = parse({"a", "-h", "--no-lock", "b", "--", "-b"}, rule);
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.words, (std::vector<std::string>{"a", "b", "-b"}));
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "-h", "b"}));
  Parsed q = parse({"a", "-b"}, rule);
  EXPECT_FALSE(q.ok);
  EXPECT_EQ(q.error, "no -b here");
}

TEST(CommandLineTest, HelpEntriesWrapAtTheirColumn) {
  EXPECT_EQ(host::help_entry("--x=FILE", "short", 12), "  --x=FILE  short\n");
  EXPECT_EQ(host::help_entry("--a-long-option=V", "text", 12), "  --a-long-option=V\n            text\n");
  EXPECT_EQ(host::help_entry("--x", "one\ntwo", 8), "  --x   one\n        two\n");
  std::string wrapped = host::help_entry("--x", std::string(50, 'a') + " " + std::string(20, 'b'), 20);
  EXPECT_EQ(wrapped, "  --x" + std::string(15, ' ') + std::string(50, 'a') + "\n" + std::string(20, ' ') +
                         std::string(20, 'b') + "\n");
}

// ---- the ladder of a program's run ----

TEST(RunGuarded, EveryWayARunStopsHasOneCodeAndOneMessage) {
  host::RunOutcome ended = host::run_guarded("PC", [] { return 7; });
  EXPECT_EQ(ended.code, 7);
  EXPECT_EQ(ended.message, "");
  host::RunOutcome stopped = host::run_guarded("PC", []() -> int { throw host::RunStop{3, "s:1: not met"}; });
  EXPECT_EQ(stopped.code, 3);
  EXPECT_EQ(stopped.message, "s:1: not met");
  host::RunOutcome machine = host::run_guarded(
      "board", []() -> int { throw mach::MachineError("X.COM ran away"); }, [] { return " (last: io)"; });
  EXPECT_EQ(machine.code, 5);
  EXPECT_EQ(machine.message, "the emulated board stopped: X.COM ran away (last: io)");
  host::RunOutcome other = host::run_guarded("PC", []() -> int { throw std::runtime_error("out of luck"); });
  EXPECT_EQ(other.code, 5);
  EXPECT_EQ(other.message, "the run stopped: out of luck");
}

TEST(RunGuarded, AMessageNamesAProgramOnlyAsAWord) {
  EXPECT_TRUE(host::names_program("the emulated board stopped: X.COM ran away", "X.COM"));
  EXPECT_TRUE(host::names_program("X.COM: the instruction at", "X.COM"));
  EXPECT_FALSE(host::names_program("C:\\X.COM stopped running", "X.COM"));
  EXPECT_FALSE(host::names_program("INT 21h AH=E0h: DOS function not modelled", "X.COM"));
}

}  // namespace
