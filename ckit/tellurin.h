/*
 * tellurin.h: the Tellurin board's I/O service (TELSVC, software interrupt
 * 0xF4) as C functions, for Debian's bcc (bcc -Md -0: a .COM program for
 * 8086-class processors, which the board's Am186ES runs).
 *
 * TELSVC must be resident before the program runs (tellurin telsvc PROG.COM
 * on the emulated board). tel_present() tells whether it is.
 *
 * Every call goes through int86(): BX the function code, DX the port, AX and
 * CX as the function takes them; the carry flag that comes back is the
 * answer (clear: done). The functions that can be refused return 1 when
 * done and 0 when refused.
 *
 *   tel_call         any function code, registers in and out (the raw call)
 *   tel_read_port    function 0: a 16-bit word from any I/O port
 *   tel_write_port   function 1: a 16-bit word to any I/O port
 *   tel_serial_status function 3: serial port 1's status word
 *   tel_serial_receive function 4: the next byte of the receive ring
 *   tel_serial_send  function 5: one byte to the transmitter (no wait: poll
 *                    the status for TEL_TX_READY first)
 *   tel_serial_open  function 6: serial port 1 with a baud-rate divisor and
 *                    the mode bits, its receive interrupt feeding the ring
 *   tel_serial_close function 7
 *
 * The converter and the PIO are ports: tel_adc_start writes the start byte
 * (channel 0-7) to the converter's port 0xE00, tel_adc_ready reads the busy
 * line on PIO data 1 bit 2 through the service, tel_adc_read the result.
 *
 * The functions are defined here (bcc has no inline): include this header
 * in one source file of the program.
 */
#ifndef TELLURIN_H
#define TELLURIN_H

#include <dos.h>

#define TEL_SERVICE_INT 0xF4
#define TEL_SERIAL1 0xFF10    /* serial port 1 (the board's COM2) */
#define TEL_SERIAL1_INT 0x11  /* its interrupt type */
#define TEL_TX_READY 0x0040   /* status: the transmitter takes another byte */
#define TEL_MODE_8N1 0x0100   /* control bits (high byte): mode 1, no parity */
#define TEL_DIVISOR_9600 260  /* at the board's clock */
#define TEL_ADC_PORT 0xE00
#define TEL_PIO_DATA0 0xFF74
#define TEL_PIO_DATA1 0xFF7A
#define TEL_ADC_BUSY 0x0004   /* PIO data 1 bit 2: PIO line 18 */

/* Any function code: in's AX, BX, CX, DX go in; out gets the registers and
 * flags back. 1 when the carry came back clear. */
static int tel_call(in, out)
union REGS *in;
union REGS *out;
{
  int86(TEL_SERVICE_INT, in, out);
  return !out->x.cflag;
}

static int tel_request(bx, dx, ax, cx, out)
unsigned bx, dx, ax, cx;
union REGS *out;
{
  union REGS in;
  in.x.ax = ax;
  in.x.bx = bx;
  in.x.cx = cx;
  in.x.dx = dx;
  in.x.si = 0;
  in.x.di = 0;
  in.x.cflag = 0;
  in.x.flags = 0;
  return tel_call(&in, out);
}

static unsigned tel_read_port(port)
unsigned port;
{
  union REGS out;
  tel_request(0, port, 0, 0, &out);
  return out.x.ax;
}

static void tel_write_port(port, value)
unsigned port, value;
{
  union REGS out;
  tel_request(1, port, value, 0, &out);
}

static int tel_serial_status(port, status)
unsigned port;
unsigned *status;
{
  union REGS out;
  if (!tel_request(3, port, 0, 0, &out)) return 0;
  *status = out.x.ax;
  return 1;
}

static int tel_serial_receive(port, byte)
unsigned port;
unsigned char *byte;
{
  union REGS out;
  if (!tel_request(4, port, 0, 0, &out)) return 0;
  *byte = out.x.ax & 0xFF;
  return 1;
}

static int tel_serial_send(port, byte)
unsigned port;
unsigned byte;
{
  union REGS out;
  return tel_request(5, port, byte & 0xFF, 0, &out);
}

static int tel_serial_open(port, int_type, divisor, control)
unsigned port, int_type, divisor, control;
{
  union REGS out;
  return tel_request(6, port, divisor, control | int_type, &out);
}

static int tel_serial_close(port, int_type)
unsigned port, int_type;
{
  union REGS out;
  return tel_request(7, port, 0, int_type, &out);
}

/* Whether TELSVC is resident: vector 0xF4 holds something. */
static int tel_present()
{
  union REGS r;
  struct SREGS s;
  r.x.ax = 0x3500 + TEL_SERVICE_INT;
  int86x(0x21, &r, &r, &s);
  return s.es != 0 || r.x.bx != 0;
}

/* One byte to an I/O port (an OUT instruction: the converter's start is a
 * byte write, which the service's word writes are not). */
#asm
export _tel_outb
_tel_outb:
  push bp
  mov bp, sp
  mov dx, [bp+4]
  mov ax, [bp+6]
  out dx, al
  pop bp
  ret
#endasm
void tel_outb();

/* The converter: one byte (channel | 0x40) to its port starts a conversion. */
static void tel_adc_start(channel)
unsigned channel;
{
  tel_outb(TEL_ADC_PORT, (channel | 0x40) & 0xFF);
}

static int tel_adc_ready()
{
  return (tel_read_port(TEL_PIO_DATA1) & TEL_ADC_BUSY) == 0;
}

static unsigned tel_adc_read()
{
  return tel_read_port(TEL_ADC_PORT);
}

#endif
