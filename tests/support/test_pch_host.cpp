// The program that compiles the test programs' precompiled headers; the test
// programs reuse what it compiled. It holds no tests.
