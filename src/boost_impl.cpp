// Boost.Asio and Beast build separately: their compiled parts are made here,
// once, and every other file that includes them sees declarations only (see
// BOOST_ASIO_SEPARATE_COMPILATION in CMakeLists.txt).
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
