// The start-up benchmark's floor: a program linked like vexlo (the same schema objects,
// start-up tables and libraries) that does nothing. It refers to vexlo's entry without ever
// calling it, so that the linker takes the same members of every archive as for vexlo and the
// same static initialisers run (the schema's registration, gRPC's, OpenSSL's, the C++
// runtime's and vexlo's own); otherwise which library members come along would depend on what
// the compiler happened to reference from the schema objects. What vexlo takes beyond it is
// the work of the command and its layout; what the floor takes is the cost of loading and
// initialising the program, which no command can avoid.
#include "base/io/streams.h"
#include "cli/internal/root.h"

int main(int argc, char** argv) {
  if (argc < 0) return vexlo::cli::Main(argc, argv, vexlo::base::io::Streams::Std());
  return 0;
}
