/* Start-up of WEXLINK before the serial port is touched: the command-line
 * options and the settings file. */
#ifndef TERMINAL_STARTUP_H
#define TERMINAL_STARTUP_H

namespace wexlink {

extern const char* hmsg[10];

/* Applies the options left to right; prints the help or an error and ends
 * the program where an option says so. */
void parseoptions(int argc, char* argv[]);
/* Reads the settings file named after the program, if there is one. */
void readsettings(void);

}  // namespace wexlink

#endif
