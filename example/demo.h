/* TELDEMO's program-wide variables and its volts computation, shared by its
 * modules (and looked at by its tests). All start at zero. */
#ifndef EXAMPLE_DEMO_H
#define EXAMPLE_DEMO_H

namespace teldemo {

extern char key[2];        /* last keyboard poll of the echo stage */
extern short keylen;       /* its length: 0 (no key), 1, or 2 (extended key) */
extern short openresult;   /* SerialOpen's answer */
extern short rxword;       /* received byte, and the status word while sending */
extern short channel;      /* converter channel 0..7 */
extern short mode;         /* mode bits for AdcStart, always 0 */
extern short reading;      /* conversion result the volts come from */
extern float delaycounter; /* counter of the pause after channel 7 */
extern long delaypasses;   /* passes the pause loops have made in all */
extern short piovalue;     /* PIO register value read, changed and written */

/* reading * 1.2207 / 1000 in millivolts per count and per volt, single
 * precision constants, worked in double and rounded to single. */
float VoltsOf(short counts);

}  // namespace teldemo

#endif
