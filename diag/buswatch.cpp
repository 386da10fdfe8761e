// buswatch: the diagnostic console program. Arguments are ignored; the exit
// code is 0 in every case.
#include <iostream>

#include "diagreport.h"

int main() { return runBuswatch(std::cout, std::cerr); }
