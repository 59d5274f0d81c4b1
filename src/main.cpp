/*
 * Starts the program by running the shell's app_main and returning its result as the exit status.
 */
#include "shell/gtk/shell.h"

int main() { return tavlo::shell::app_main(); }
