/* WEXLINK, the terminal and file-transfer program: its entry point. */
#ifndef TERMINAL_WEXLINK_H
#define TERMINAL_WEXLINK_H

namespace wexlink {

int main(int argc, char* argv[]);

}  // namespace wexlink

#endif
