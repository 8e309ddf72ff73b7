/* The WEXLINK.COM entry: the program's own main under the start-up's name. */
#include "terminal/wexlink.h"

extern "C" int dos16_main(int argc, char** argv) { return wexlink::main(argc, argv); }
