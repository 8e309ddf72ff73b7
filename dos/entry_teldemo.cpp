/* The TELDEMO.COM entry: the program's own main under the start-up's name. */
#include "example/teldemo.h"

extern "C" int dos16_main(int argc, char** argv) { return teldemo::main(argc, argv); }
