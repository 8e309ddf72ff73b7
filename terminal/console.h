/* The text console the terminal draws with: an 80 by 25 text screen with a
 * current window, cursor, attribute and keyboard, named as the PC console
 * library names it. Coordinates are 1-based and count from the current
 * window's top-left corner.
 *
 * Writing rules: 7 sounds the bell and draws nothing; 8 moves one column
 * left unless at the window's left edge and erases nothing; 10 moves one row
 * down in the same column; 13 goes to the left edge; every other byte is
 * drawn as its glyph. Past the right edge the cursor goes to the next row;
 * below the bottom row the window scrolls up one row with a blank bottom row
 * in the current attribute. Nothing outside the window is touched. */
#ifndef TERMINAL_CONSOLE_H
#define TERMINAL_CONSOLE_H

namespace wexlink {

void window(int left, int top, int right, int bottom);
void gotoxy(int x, int y);
int wherex(void);
int wherey(void);
void textattr(int attr);
void clrscr(void);
void clreol(void);
int cputs(const char* s);
int cprintf(const char* fmt, ...);
int putch(int c);
int kbhit(void);
int getch(void);

}  // namespace wexlink

#endif
