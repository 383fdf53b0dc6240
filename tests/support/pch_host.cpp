// Compiles the precompiled header that the test executables share (tests/CMakeLists.txt).
int main()
{
    return 0;
}
