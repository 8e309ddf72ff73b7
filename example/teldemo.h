/* TELDEMO, the example application of the Tellurin board: its entry point.
 * It needs TELSVC resident. */
#ifndef EXAMPLE_TELDEMO_H
#define EXAMPLE_TELDEMO_H

namespace teldemo {

int main(int argc, char* argv[]);

}  // namespace teldemo

#endif
