// The compiled parts of Asio, its SSL layer and Beast, built once here
// (separate compilation keeps every other translation unit lighter).
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
