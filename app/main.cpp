/*
 * Entry point that forwards the command-line arguments to the application's run.
 */
#include "run.h"

int main(int argc, char** argv) {
    bfp::app::run(argc, argv);
}
