// What a runner changed on the host's terminals and serial lines, kept where
// a signal handler can put it back: a small fixed table of file descriptors,
// each with the termios found on it and a text to write before restoring
// (the real terminal's "leave the alternate screen, show the cursor").
//
// Objects that change a terminal (TerminalScreen, SerialBridge) register
// here and put things back themselves on a normal end; the handlers for
// SIGINT, SIGTERM, SIGHUP and SIGQUIT restore every entry still registered
// and then end the process by the same signal.
#pragma once

#include <termios.h>

namespace host {

// Registers fd's saved state; returns a slot number (-1 when the table is full).
int exit_restore_add(int fd, const termios& saved, const char* text_before = nullptr);
// Replaces the text written before the restore (up to 127 characters).
void exit_restore_set_text(int slot, const char* text_before);
void exit_restore_remove(int slot);
// Restores every registered entry now (async-signal-safe) and forgets them.
void exit_restore_all();
// Installs the signal handlers once.
void exit_restore_install_handlers();

}  // namespace host
