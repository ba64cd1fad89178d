/* The floor that korvade is measured against: a static C program that makes the system
 * calls of one typical run (settings file read, caller file read to its end, door file
 * written, console lines written to a redirected standard output) and does no conversion.
 *
 * Usage: reference SETTINGS CALLER DOOR
 */
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

enum { blockBytes = 512 };

static char block[blockBytes];

static void writeText(const char* text) {
    (void)!write(1, text, strlen(text));
}

static void readToEnd(const char* path) {
    int fd = open(path, O_RDONLY);
    if (fd < 0) return;
    while (read(fd, block, sizeof block) > 0) {
    }
    close(fd);
}

#define BLANKS24 "                        "
#define RULE37                                                                                 \
    "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD" \
    "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"

/* The console lines and the door file of the board that bench/run makes. */
static const char* const signOn[] = {
    BLANKS24 "\xC9" RULE37 "\xBB\r\n",
    BLANKS24 "\xBA KORVADE V1.0  from Varnelhollow BBS \xBA\r\n",
    BLANKS24 "\xBA WILDCAT -> RBBS      (555)-555-5555 \xBA\r\n",
    BLANKS24 "\xC8" RULE37 "\xBC\r\n",
};
static const char doorLines[] =
    "VARNELHOLLOW BBS\r\nARNE\r\nVARNEL\r\n1\r\n2400 BAUD,N,8,1\r\n0\r\nJOHN\r\nSMITH\r\n"
    "SPRINGFIELD, IL\r\n1\r\n555-123-4567\r\n555-765-4321\r\n";

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    for (int line = 0; line < 4; ++line) writeText(signOn[line]);

    readToEnd(argv[1]);
    writeText("reading WILDCAT\\CALLINFO.BBS\r\n");
    readToEnd(argv[2]);
    writeText("creating DOORS\\DORINFO1.DEF\r\n");

    int fd = open(argv[3], O_WRONLY);
    if (fd < 0 && errno == ENOENT) {
        fd = open(argv[3], O_WRONLY | O_CREAT, 0666);
        if (fd >= 0) close(fd);
        fd = open(argv[3], O_WRONLY);
    }
    if (fd < 0) return 1;
    flock(fd, LOCK_EX | LOCK_NB);
    (void)!ftruncate(fd, 0);
    (void)!write(fd, doorLines, sizeof doorLines - 1);
    close(fd);
    return 0;
}
