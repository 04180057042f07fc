// Boost.JSON is used header-only on Debian 12: its implementation is compiled once, here.
#include <boost/json/src.hpp>
