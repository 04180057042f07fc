// Process entry.
#include "app/start.hpp"

int main() { return qv::run_app(); }
