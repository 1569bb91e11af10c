/*
 * Runs the fingerprint printer and always exits with status 0.
 */
#include "fingerprint.hpp"

int main() {
    fingerprint::print();
    return 0;
}
