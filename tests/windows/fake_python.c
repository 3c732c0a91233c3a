/* A stand-in for python.exe, for the test of korvo.exe --plot under Wine (tests/windows/tool_test.sh),
 * where no Windows Python is installed. It answers what the tool asks of the plotter:
 *   python -m korvo.plot --check [-- CAPTURE]            exit 0, or 1 with a line on stderr when
 *                                                        the environment has FAKE_PYTHON_BROKEN
 *   python -m korvo.plot --out=PNG [--title=T] -- CAPTURE writes a small PNG
 * and writes each argument it got, one a line, and its PYTHONPATH and PYTHONSAFEPATH to the file
 * that FAKE_PYTHON_LOG names, so that the test sees the command line as the C runtime split it.
 * It also writes to stdout, which the tool must discard. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv) {
    const char *logName = getenv("FAKE_PYTHON_LOG");
    FILE *log = logName ? fopen(logName, "ab") : NULL;
    const char *png = NULL;
    int check = 0;
    for (int i = 1; i < argc; ++i) {
        if (log) fprintf(log, "arg %s\n", argv[i]);
        if (strncmp(argv[i], "--out=", 6) == 0) png = argv[i] + 6;
        if (strcmp(argv[i], "--check") == 0) check = 1;
    }
    if (log) {
        const char *path = getenv("PYTHONPATH"), *safe = getenv("PYTHONSAFEPATH");
        fprintf(log, "PYTHONPATH %s\nPYTHONSAFEPATH %s\n", path ? path : "(none)", safe ? safe : "(none)");
        fclose(log);
    }
    printf("fake python: this line must not reach the tool's output\n");
    if (argc < 3 || strcmp(argv[1], "-m") != 0 || strcmp(argv[2], "korvo.plot") != 0) {
        fprintf(stderr, "fake python: asked for something other than -m korvo.plot\n");
        return 2;
    }
    if (check) {
        if (getenv("FAKE_PYTHON_BROKEN")) {
            fprintf(stderr, "Traceback (most recent call last):\nModuleNotFoundError: No module named 'matplotlib'\n");
            return 1;
        }
        return 0;
    }
    if (!png) return 2;
    FILE *out = fopen(png, "wb");
    if (!out) return 1;
    fwrite("\x89PNG\r\n\x1a\n", 1, 8, out);
    fclose(out);
    return 0;
}
