// brisko: keeps descript.ion up to date from file_id.diz.
#include "platform/signals.h"
#include "run/run_sequence.h"

int main(int argc, char** argv) {
    return brisko::run(brisko::platform::command_line_arguments(argc, argv));
}
