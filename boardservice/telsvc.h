/* TELSVC, the resident board I/O service of the Tellurin board: its entry
 * point. It installs software interrupt 0xF4 and stays resident. */
#ifndef BOARDSERVICE_TELSVC_H
#define BOARDSERVICE_TELSVC_H

namespace telsvc {

int main(int argc, char* argv[]);

}  // namespace telsvc

#endif
