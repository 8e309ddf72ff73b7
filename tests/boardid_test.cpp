// Board identification through the BIOS system-configuration call, on both
// machines and with a BIOS that refuses the call.
#include <gtest/gtest.h>

#include "common/boardid.h"
#include "machine/pc/pc_machine.h"
#include "machine/tellurin/tellurin_machine.h"

namespace {

struct IdentCase {
  const char* what;
  bool tellurin;
  std::uint16_t ident;
  bool fails;
  byte expect_ok;
  word expect_word;
};

class BoardIdent : public testing::TestWithParam<IdentCase> {};

TEST_P(BoardIdent, ReportsTheWordAtOffsetTwoOrFailure) {
  const IdentCase& c = GetParam();
  byte ok = 0xEE;
  word id = 0xBEEF;
  auto probe = [&](int, char**) {
    ok = getboardid(&id);
    return 0;
  };
  if (c.tellurin) {
    mach::TellurinMachine m(mach::TellurinOptions{c.ident, c.fails});
    m.run_program(probe, {"C:\\PROBE.EXE"});
  } else {
    mach::PcMachine m(mach::PcOptions{c.ident, c.fails});
    m.run_program(probe, {"C:\\PROBE.EXE"});
  }
  EXPECT_EQ(ok, c.expect_ok);
  EXPECT_EQ(id, c.expect_word) << "a failed call leaves the caller's word alone";
}

INSTANTIATE_TEST_SUITE_P(Table, BoardIdent,
                         testing::Values(IdentCase{"pc", false, 0x00FC, false, 1, 0x00FC},
                                         IdentCase{"wexmoor", false, 0x43FD, false, 1, BOARD_WEXMOOR},
                                         IdentCase{"tellurin", true, 0x44FD, false, 1, BOARD_TELLURIN},
                                         IdentCase{"tellurin_as_wexmoor", true, 0x43FD, false, 1, 0x43FD},
                                         IdentCase{"pc_refuses", false, 0x00FC, true, 0, 0xBEEF},
                                         IdentCase{"tellurin_refuses", true, 0x44FD, true, 0, 0xBEEF}),
                         [](const testing::TestParamInfo<IdentCase>& i) { return i.param.what; });

}  // namespace
