// The updater program.
#include "update/app/update_app.h"

int main(int argc, char** argv) {
  update::CUpdateApp app(argc, argv);
  app.InitInstance();
  // A run that ends here ended without the exit path; the code is the same.
  return 1;
}
