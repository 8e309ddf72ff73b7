/* TELSVC's resident data and the two handlers that use it: the service
 * handler on software interrupt 0xF4 and the receive handler on interrupt
 * type 0x11, serial port 1's receive interrupt. */
#ifndef BOARDSERVICE_SVCDATA_H
#define BOARDSERVICE_SVCDATA_H

#include "platform/dos.h"

namespace telsvc {

/* The image as the linker lays it out, in bytes: code, then one data
 * segment holding the initialised data (messages and service state), the
 * zero-filled storage (the receive ring first, then the run-time library's
 * own), the heap reserve and the stack. */
enum { IMAGE_CODE = 4480, IMAGE_DATA = 928, IMAGE_BSS = 272, IMAGE_HEAP = 1024, IMAGE_STACK = 512 };

/* What TELSVC keeps resident on that layout, in paragraphs: the program
 * prefix, the code (the data segment starts on the next paragraph), and the
 * data segment up to the top of the stack, where the start-up left SS:SP. */
enum {
  PREFIX_PARAGRAPHS = 16,
  RESIDENT_PARAGRAPHS =
      PREFIX_PARAGRAPHS + (IMAGE_CODE + 15) / 16 + (IMAGE_DATA + IMAGE_BSS + IMAGE_HEAP + IMAGE_STACK) / 16
};

enum {
  RINGSIZE = 256,
  /* The receive ring's first byte, as an address within the data segment:
   * the zero-filled storage begins with it. */
  RINGADDR = IMAGE_DATA
};

/* Service function codes (BX). */
enum { FN_READPORT = 0, FN_WRITEPORT = 1, FN_STATUS = 3, FN_RECEIVE = 4, FN_SEND = 5, FN_OPEN = 6, FN_CLOSE = 7 };

/* Interrupt types of the processor's serial ports (CL). */
enum { SP1_TYPE = 0x11, SP0_TYPE = 0x14 };

/* Peripheral control block registers, all reached by word I/O. */
enum {
  SP1CT = 0xFF10,    /* serial port 1 control */
  SP1STS = 0xFF12,   /* serial port 1 status */
  SP1TD = 0xFF14,    /* serial port 1 transmit */
  SP1RD = 0xFF16,    /* serial port 1 receive */
  SP1BAUD = 0xFF18,  /* serial port 1 baud-rate divisor */
  EOIREG = 0xFF22,   /* interrupt controller end-of-interrupt */
  INSERV = 0xFF2C,   /* interrupt controller in-service */
  SP1CON = 0xFF42,   /* serial port 1 interrupt control */
  PIOMODE1 = 0xFF76, /* PIO mode, lines 16-31 */
  PDIR1 = 0xFF78,    /* PIO direction, lines 16-31 */
  SP0CT = 0xFF80     /* serial port 0 control */
};

enum {
  CT_ENABLES = 0x00E0,  /* receiver, transmitter, receive-data interrupt */
  INSERV_SP1 = 0x0200,  /* serial port 1's interrupt is in service */
  EOI_SP1 = 0x0011,     /* specific end of interrupt for type 0x11 */
  SP1CON_ON = 0x0013,   /* unmasked, priority 3 */
  SP1CON_OFF = 0x001F,  /* masked, priority 7 */
  PIO_SP1LINES = 0x1800 /* PIO lines 27 and 28: serial port 1's TXD and RXD */
};

/* The receive handler's far address, what open serial port puts into the
 * type 0x11 vector; fixed when TELSVC starts. */
extern farptr rxisr;

/* Service state. Every item is zero when TELSVC starts. */
extern farptr savedvect;                    /* the type 0x11 vector before open serial port */
extern byte rxhooked;                       /* 1 while the receive handler is in that vector */
extern byte rxring[RINGSIZE];               /* bytes received on serial port 1 */
extern word ringstart;                      /* address of rxring's first byte */
extern volatile word ringin;                /* next store; moved only by the receive handler */
extern volatile word ringout;               /* next take; moved only by receive byte */
extern volatile unsigned long droppedbytes; /* bytes that found the ring full */

/* Zeroes the service state and the ring, as the start-up's fill of the
 * zero-filled storage does. */
void clearstate(void);

void service_ISR(INTREGS* r);
void receive_ISR(INTREGS* r);

}  // namespace telsvc

#endif
