/* Version text pieces shared by the platform layer and the proxy/stub. */
#ifndef OPCUA_P_VERSION_H
#define OPCUA_P_VERSION_H

#define OPCUA_P_VERSION_NUMBER "0.1.0"
#define OPCUA_P_VENDOR_NAME    "Kestrova"

#if defined(__clang__)
#define OPCUA_P_COMPILER "Clang " __clang_version__
#elif defined(__GNUC__)
#define OPCUA_P_COMPILER "GCC " __VERSION__
#else
#define OPCUA_P_COMPILER "unknown compiler"
#endif

/* version\source time stamp\build time stamp\vendor name\vendor info\compiler */
#define OPCUA_P_VERSION_STRING(vendorInfo) \
    (OPCUA_P_VERSION_NUMBER "\\" __TIMESTAMP__ "\\" __DATE__ " " __TIME__ "\\" OPCUA_P_VENDOR_NAME "\\" vendorInfo "\\" OPCUA_P_COMPILER)

#endif
