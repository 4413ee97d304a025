#include "app/run.hpp"

int main(int argc, char** argv) { tarvelin::app::run(argc, argv); }
