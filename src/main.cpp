#include "app/run.hpp"

int main(int argc, char** argv) {
    return vellumo::app::run(argc, argv);
}
