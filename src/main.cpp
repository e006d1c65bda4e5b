// brisko: keeps descript.ion up to date from file_id.diz.
#include "run/run_sequence.h"

int main(int argc, char** argv) { return brisko::run(std::vector<std::string>(argv, argv + argc)); }
