// TELDEMO's number fields and its volts computation, case by case.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "example/demo.h"
#include "example/numfmt.h"

namespace {

std::string sng_number(float v) {
  char buf[NUMLEN];
  teldemo::SngNumber(buf, v);
  return buf;
}
std::string sng_field(float v) {
  char buf[NUMLEN];
  teldemo::SngField(buf, v);
  return buf;
}
std::string int_field(long v) {
  char buf[NUMLEN];
  teldemo::IntField(buf, v);
  return buf;
}
std::string hex_form(unsigned short v) {
  char buf[NUMLEN];
  teldemo::HexForm(buf, v);
  return buf;
}

struct SngCase {
  float value;
  const char* text;
};

class SingleNumber : public testing::TestWithParam<SngCase> {};

TEST_P(SingleNumber, SevenSignificantDigitsInPlainOrExponentForm) {
  EXPECT_EQ(sng_number(GetParam().value), GetParam().text) << "value " << GetParam().value;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SingleNumber,
    testing::Values(
        // zero and small integers
        SngCase{0.0f, "0"}, SngCase{-0.0f, "0"}, SngCase{1.0f, "1"}, SngCase{7.0f, "7"}, SngCase{-3.0f, "-3"},
        // fractions: no zero before the point
        SngCase{0.5f, ".5"}, SngCase{-0.25f, "-.25"}, SngCase{2.5f, "2.5"}, SngCase{0.1f, ".1"},
        // seven digits from the sixteen-digit expansion
        SngCase{1.0f / 3.0f, ".3333333"}, SngCase{2.0f / 3.0f, ".6666667"}, SngCase{3.14159265f, "3.141593"},
        // integers up to seven digits stay plain, trailing zeros written out
        SngCase{1234567.0f, "1234567"}, SngCase{1000000.0f, "1000000"}, SngCase{100.0f, "100"},
        // eight digits and more go to exponent form
        SngCase{12345678.0f, "1.234568E+07"}, SngCase{10000000.0f, "1E+07"}, SngCase{1.5e7f, "1.5E+07"},
        SngCase{3.0e38f, "3E+38"}, SngCase{-2.5e10f, "-2.5E+10"},
        // rounding on the eighth digit, carrying up to the first digit
        SngCase{1.9999999f, "2"}, SngCase{19.999999f, "20"}, SngCase{0.19999999f, ".2"},
        SngCase{1.2345675f, "1.234568"}, SngCase{1.2345674f, "1.234567"}, SngCase{9999999.5f, "1E+07"},
        // small values: plain while the last digit is at 10^-7 or above
        SngCase{0.0012207f, ".0012207"}, SngCase{1e-7f, ".0000001"}, SngCase{0.0000012f, ".0000012"},
        SngCase{1.2e-7f, "1.2E-07"}, SngCase{1e-8f, "1E-08"}, SngCase{1.5e-20f, "1.5E-20"},
        SngCase{-1.2207e-8f, "-1.2207E-08"}));

TEST(SingleField, SignPositionAndTrailingBlank) {
  EXPECT_EQ(sng_field(2.499994f), " 2.499994 ");
  EXPECT_EQ(sng_field(-0.0012207f), "-.0012207 ");
  EXPECT_EQ(sng_field(0.0f), " 0 ");
  EXPECT_EQ(sng_field(1.5e7f), " 1.5E+07 ");
}

TEST(IntegerField, SignPositionDigitsAndBlank) {
  EXPECT_EQ(int_field(3), " 3 ");
  EXPECT_EQ(int_field(0), " 0 ");
  EXPECT_EQ(int_field(-17), "-17 ");
  EXPECT_EQ(int_field(32767), " 32767 ");
  EXPECT_EQ(int_field(-32768), "-32768 ");
}

TEST(HexadecimalForm, UpperCaseWithoutLeadingZeros) {
  EXPECT_EQ(hex_form(0), "0");
  EXPECT_EQ(hex_form(1), "1");
  EXPECT_EQ(hex_form(0x0064), "64");
  EXPECT_EQ(hex_form(0x0FFF), "FFF");
  EXPECT_EQ(hex_form(0xABCD), "ABCD");
  EXPECT_EQ(hex_form(0xFFFF), "FFFF");
}

struct VoltsCase {
  short reading;
  const char* volts;
  const char* hex;
};

class VoltsAndHex : public testing::TestWithParam<VoltsCase> {};

TEST_P(VoltsAndHex, ReadingShownInVoltsAndHexadecimal) {
  const VoltsCase& c = GetParam();
  EXPECT_EQ(sng_number(teldemo::VoltsOf(c.reading)), c.volts);
  EXPECT_EQ(hex_form(static_cast<unsigned short>(c.reading & 0xFFFF)), c.hex);
}

INSTANTIATE_TEST_SUITE_P(Table, VoltsAndHex,
                         testing::Values(VoltsCase{0, "0", "0"}, VoltsCase{1, ".0012207", "1"},
                                         VoltsCase{100, ".12207", "64"}, VoltsCase{820, "1.000974", "334"},
                                         VoltsCase{2048, "2.499994", "800"}, VoltsCase{4095, "4.998766", "FFF"},
                                         VoltsCase{-1, "-.0012207", "FFFF"}, VoltsCase{-32768, "-39.9999", "8000"},
                                         VoltsCase{32767, "39.99868", "7FFF"}));

TEST(Volts, QuotientIsTheSingleNearestTheDoubleResult) {
  // 1.2207 as a single is 1.2207000255584717; the product and quotient are
  // worked in double before the one rounding to single.
  for (int counts : {1, 3, 820, 2048, 4095, -1, -4095, 12345}) {
    double exact = static_cast<double>(counts) * 1.2207000255584717 / 1000.0;
    EXPECT_EQ(teldemo::VoltsOf(static_cast<short>(counts)), static_cast<float>(exact)) << counts;
  }
}

}  // namespace
