/* TELSVC start-up: banner, board check, vector 0xF4, keep resident. */
#include <stdio.h>

#include "boardservice/svcdata.h"
#include "boardservice/telsvc.h"
#include "common/boardid.h"
#include "platform/dos.h"

namespace telsvc {

static const char banner[] = "TELSVC v1.01 for Tellurin, Copyright (c) 1997 Amberlane";
static const char boarderror[] = "Error:  this program is for the Amberlane Tellurin only.";

static const PROGIMAGE image = {IMAGE_CODE, IMAGE_DATA, IMAGE_BSS, IMAGE_HEAP, IMAGE_STACK};

int main(int argc, char* argv[]) {
  word ident;
  word paragraphs;

  /* What the start-up does before main: the data segment laid out with
   * the stack at its top, and the zero-filled storage cleared. */
  setimage(&image);
  clearstate();
  rxisr = isr_address(receive_ISR);

  printf("%s\n", banner);

  /* A BIOS that refuses the configuration call is taken for the board's. */
  if (getboardid(&ident) && ident != BOARD_TELLURIN) {
    printf("%s\n", boarderror);
    exit(1);
  }

  disable();
  setvect(0xF4, isr_address(service_ISR));
  enable();

  /* Everything from the prefix up to the top of the stack stays. */
  paragraphs = (word)(getss() + getsp() / 16 - getpsp());
  keep(0, paragraphs);
  return 0;
}

}  // namespace telsvc
