/* The WEXLINK.COM entry: the program's own main under the start-up's name,
 * run with Ctrl-Break ignored and critical errors failing the DOS call, so
 * that DOS cannot end it with its vectors hooked. */
#include "platform/dos16/dos16.h"
#include "terminal/wexlink.h"

extern "C" int dos16_main(int argc, char** argv) {
  dos16_guard();
  return wexlink::main(argc, argv);
}
