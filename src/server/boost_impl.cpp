// The one translation unit that compiles Asio, Asio's TLS layer and Beast. Every other
// file includes their headers with BOOST_ASIO_SEPARATE_COMPILATION and
// BOOST_BEAST_SEPARATE_COMPILATION defined (set on the library target), so the
// 20-35 s of template-heavy library code is paid once instead of in every file.
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
