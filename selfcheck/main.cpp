#include "driver.hpp"
#include "registry.hpp"

int main(int argc, char** argv) { return selfcheck::runMain(argc, argv, selfcheck::registry()); }
