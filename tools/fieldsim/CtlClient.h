#pragma once
// `fieldsim ctl SOCKET COMMAND...`: sends one command to a running fieldsim.
namespace fieldsim {

// argv holds SOCKET and the command words. Prints the data lines on stdout; returns 0 on "ok",
// 1 on an error answer (printed on stderr), 2 when the socket cannot be reached.
int runCtl(int argc, char** argv);

}  // namespace fieldsim
