// Asio, its TLS layer and Beast are header-heavy; compiling them once here keeps
// every other translation unit fast (BOOST_*_SEPARATE_COMPILATION is set by the build).
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
