/* TELDEMO's number fields, as the compiled BASIC runtime prints them: an
 * integer field, a single-precision field and the hexadecimal form. Each
 * procedure writes its text, with the ending zero, into a caller's buffer of
 * at least NUMLEN bytes. */
#ifndef EXAMPLE_NUMFMT_H
#define EXAMPLE_NUMFMT_H

namespace teldemo {

#define NUMLEN 24

/* The sign position ("-" or a blank), the decimal digits, one blank. */
void IntField(char* out, long value);

/* The sign position, the number to seven significant digits (plain or
 * exponent form), one blank. */
void SngField(char* out, float value);

/* The number alone, without the sign position and the blank, "-" in front
 * when it is negative. */
void SngNumber(char* out, float value);

/* Upper-case hexadecimal digits without leading zeros; zero is "0". */
void HexForm(char* out, unsigned short value);

}  // namespace teldemo

#endif
