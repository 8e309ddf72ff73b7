/* The TELSVC.COM entry: the program's own main under the start-up's name. */
#include "boardservice/telsvc.h"

extern "C" int dos16_main(int argc, char** argv) { return telsvc::main(argc, argv); }
