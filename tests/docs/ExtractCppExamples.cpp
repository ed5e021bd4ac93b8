// Writes the C++ examples of the documents into one source file, each block
// in a function of its own (its #include lines gathered at the top; the
// names conn, obj and layer given as a connection and two objects, which an
// example may declare again), so that the build compiles every example
// against the headers it names.
//
//   doc_extract_cpp OUTPUT ROOT
#include <fstream>
#include <iostream>
#include <sstream>

#include "DocBlocks.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: doc_extract_cpp OUTPUT ROOT\n";
    return 2;
  }
  try {
    std::ostringstream includes;
    std::ostringstream bodies;
    int count = 0;
    for (const ss::docs::TDocBlock& block : ss::docs::BlocksOfKind(argv[2], "cpp")) {
      bodies << "// " << block.Where() << "\n[[maybe_unused]] static void DocExample" << ++count
             << "(TConnection& conn, TObject& obj, TObject& layer) {\n{\n"
             << "#line " << block.Line + 1 << " \"" << block.File << "\"\n";
      for (const std::string& line : block.Lines) {
        if (line.rfind("#include", 0) == 0) {
          includes << line << "\n";
          bodies << "\n";
        } else {
          bodies << line << "\n";
        }
      }
      bodies << "}\n}\n\n";
    }
    std::ofstream out(argv[1]);
    out << "// Generated from the documents' C++ examples; do not edit.\n"
        << "#pragma GCC diagnostic ignored \"-Wunused-variable\"\n"
        << "#pragma GCC diagnostic ignored \"-Wunused-but-set-variable\"\n"
        << "#pragma GCC diagnostic ignored \"-Wunused-parameter\"\n"
        << "#include \"client/Connection.h\"\n"
        << "#include \"protocol/IDataBlock.h\"\n"
        << includes.str() << "\nusing namespace ss;\nusing namespace ss::client;\nusing namespace ss::protocol;\n\n"
        << bodies.str();
    if (!out) throw std::runtime_error(std::string("cannot write ") + argv[1]);
  } catch (const std::exception& error) {
    std::cerr << "doc_extract_cpp: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
