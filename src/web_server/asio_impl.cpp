// Asio's implementation, compiled once for the whole program (BOOST_ASIO_SEPARATE_COMPILATION)
// rather than in every file that includes it.
#include <boost/asio/impl/src.hpp>
