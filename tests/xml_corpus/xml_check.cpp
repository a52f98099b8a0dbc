// xml_check <file>: loads the file with the updater's XML reader and prints
// "ok" when it is well-formed, otherwise the reader's error text.
#include <cstdio>

#include "update/xml/xml_document.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: xml_check <file>\n");
    return 2;
  }
  update::XmlDocument doc;
  if (doc.LoadFile(argv[1])) {
    std::printf("ok\n");
    return 0;
  }
  std::printf("%s\n", doc.ErrorText().c_str());
  return 1;
}
