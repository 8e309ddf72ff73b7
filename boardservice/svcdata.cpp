#include <string.h>

#include "boardservice/svcdata.h"

namespace telsvc {

farptr rxisr;
farptr savedvect;
byte rxhooked;
byte rxring[RINGSIZE];
word ringstart;
volatile word ringin;
volatile word ringout;
volatile unsigned long droppedbytes;

void clearstate(void) {
  savedvect = 0;
  rxhooked = 0;
  memset(rxring, 0, sizeof rxring);
  ringstart = 0;
  ringin = 0;
  ringout = 0;
  droppedbytes = 0;
}

}  // namespace telsvc
