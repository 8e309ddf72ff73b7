/* TELDEMO's way to the board's hardware: seven wrappers around the board
 * I/O service interrupt 0xF4 that TELSVC provides, and three procedures for
 * the board's converter at port 0xE00. Arguments are passed by reference;
 * a true result is -1, false is 0. */
#ifndef EXAMPLE_SERVICES_H
#define EXAMPLE_SERVICES_H

namespace teldemo {

#define BOARDSERVICE 0xF4 /* the board I/O service interrupt */
#define ADCPORT 0x0E00    /* converter control (byte out) and result (word in) */
#define PIODATA1 0xFF7A   /* PIO data 1: the converter's busy line is bit 2 */
#define ADCBUSY 0x0004
#define ADCSTARTBIT 0x40

/* Function 0: the word read from port. */
short ReadPortWord(const short& port);
/* Function 1: value written to port. */
void WritePortWord(const short& port, const short& value);
/* Function 3: the serial status word into status. */
short SerialStatus(const short& port, short& status);
/* Function 4: the next received byte into rxbyte, false when none waits. */
short SerialReceive(const short& port, short& rxbyte);
/* Function 5: sends the low byte of value. */
short SerialSend(const short& port, const short& value);
/* Function 6: opens the port; control holds the control bits already in
 * its high byte, the interrupt type goes into the low byte of CX. */
short SerialOpen(const short& port, const short& inttype, const short& divisor, const short& control);
/* Function 7: closes the port. */
short SerialClose(const short& port, const short& inttype);

/* Starts a conversion: the byte channel OR mode OR 0x40 to port 0xE00. */
void AdcStart(const short& channel, const short& mode);
/* True when the converter's busy line (PIO data 1 bit 2) is low. */
short AdcReady(void);
/* The converter's result register. */
short AdcRead(void);

}  // namespace teldemo

#endif
