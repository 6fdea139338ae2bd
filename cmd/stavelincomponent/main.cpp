#include "cmd/stavelincomponent/entry.h"

int main(int argc, char** argv) { return olvaris::stavelincomponent::Main(argc, argv); }
