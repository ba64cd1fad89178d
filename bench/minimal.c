/* The least that one conversion must cost: a static C program that makes only the calls
 * no conversion can do without, and nothing else. It reads the settings file and the
 * caller file, creates the door file and writes it, and writes the six console lines;
 * it finds no names, takes no locks and makes no terminal or device checks.
 *
 * Usage: minimal SETTINGS CALLER DOOR
 */
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

enum { blockBytes = 512 };

static char block[blockBytes];

#define BLANKS24 "                        "
#define RULE37                                                                                 \
    "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD" \
    "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"

/* The console lines and the door file of the board that bench/run makes. */
static const char* const consoleLines[] = {
    BLANKS24 "\xC9" RULE37 "\xBB\r\n",
    BLANKS24 "\xBA KORVADE V1.0  from Varnelhollow BBS \xBA\r\n",
    BLANKS24 "\xBA WILDCAT -> RBBS      (555-010-4477) \xBA\r\n",
    BLANKS24 "\xC8" RULE37 "\xBC\r\n",
    "reading WILDCAT\\CALLINFO.BBS\r\n",
    "creating DOORS\\DORINFO1.DEF\r\n",
};
static const char doorLines[] =
    "VARNELHOLLOW BBS\r\nARNE\r\nVARNEL\r\n1\r\n2400 BAUD,N,8,1\r\n0\r\nJOHN\r\nSMITH\r\n"
    "SPRINGFIELD, IL\r\n1\r\n555-123-4567\r\n555-765-4321\r\n";

static void writeLine(int line) {
    (void)!write(1, consoleLines[line], strlen(consoleLines[line]));
}

static void readToTheEnd(const char* name) {
    int fd = open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    while (read(fd, block, sizeof block) > 0) {
    }
    close(fd);
}

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    for (int line = 0; line < 4; ++line) writeLine(line);
    readToTheEnd(argv[1]);
    writeLine(4);
    readToTheEnd(argv[2]);
    writeLine(5);
    int fd = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return 1;
    (void)!write(fd, doorLines, sizeof doorLines - 1);
    close(fd);
    return 0;
}
