// Asio's TLS stream is built once, here, like the rest of Asio in asio_impl.cpp; it is kept
// apart so that only the modules that use TLS streams pull it in.
#include <boost/asio/ssl/impl/src.hpp>
