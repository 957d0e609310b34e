#include "app/startup.h"

int main(int argc, char** argv) { return verdane::VerdaneMain(argc, argv); }
