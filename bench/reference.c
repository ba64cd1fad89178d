/* The floor that korvade is measured against: a static C program that makes the system
 * calls of one typical korvade run, in korvade's order, and does no conversion. The run
 * it copies: standard output redirected, no controlling terminal, the settings file read,
 * the caller file read to its end, a missing door file created and written.
 *
 * Every file is found below the working directory as korvade finds DOS names on the
 * host: each component by one listing of the directory that holds it (readdir(3) on
 * fdopendir(3)), the directories above the working directory never. The create of the
 * missing door file lists nothing, since the open before it just found the file missing;
 * it makes the file only if it is new, and the run writes through the handle it gives.
 * Files are opened without blocking (a regular file needs no change after that) and
 * locked with an flock lock and an open-file-description lock; the terminating signals
 * are held from the cut of the door file to its close.
 *
 * Usage: reference SETTINGS CALLER DOOR (paths below the working directory)
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

enum { blockBytes = 512 };

static char block[blockBytes];
static char cwd[256];
static char path[4096];

#define BLANKS24 "                        "
#define RULE37                                                                                 \
    "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD" \
    "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"

/* The console lines and the door file of the board that bench/run makes. */
static const char* const signOn[] = {
    BLANKS24 "\xC9" RULE37 "\xBB\r\n",
    BLANKS24 "\xBA KORVADE V1.0  from Varnelhollow BBS \xBA\r\n",
    BLANKS24 "\xBA WILDCAT -> RBBS      (555-010-4477) \xBA\r\n",
    BLANKS24 "\xC8" RULE37 "\xBC\r\n",
};
static const char doorLines[] =
    "VARNELHOLLOW BBS\r\nARNE\r\nVARNEL\r\n1\r\n2400 BAUD,N,8,1\r\n0\r\nJOHN\r\nSMITH\r\n"
    "SPRINGFIELD, IL\r\n1\r\n555-123-4567\r\n555-765-4321\r\n";
static const char clearSequence[] = "\x1b[0m\x1b[H\x1b[2J";

static void writeText(const char* text) {
    (void)!write(1, text, strlen(text));
}

/* The working directory, once per file that a run opens. */
static char* takeFullPath(const char* name) {
    if (getcwd(cwd, sizeof cwd) == NULL) cwd[0] = '\0';
    snprintf(path, sizeof path, "%s/%s", cwd, name);
    return path + strlen(cwd) + 1;
}

static void listDirectory(const char* directory) {
    int fd = open(directory, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    DIR* listing = fdopendir(fd);
    if (listing == NULL) {
        close(fd);
        return;
    }
    while (readdir(listing) != NULL) {
    }
    closedir(listing);
}

/* Lists the directory of every component of the name below the working directory. */
static void lookUp(char* name) {
    char* component = name;
    for (;;) {
        component[-1] = '\0';
        listDirectory(path);
        component[-1] = '/';
        char* slash = strchr(component, '/');
        if (slash == NULL) return;
        component = slash + 1;
    }
}

/* The sharing locks of compatibility mode. */
static void lock(int fd, int kind, short type) {
    flock(fd, kind | LOCK_NB);
    struct flock region;
    memset(&region, 0, sizeof region);
    region.l_type = type;
    region.l_whence = SEEK_SET;
    fcntl(fd, F_OFD_SETLK, &region);
}

static int openFound(void) {
    struct stat info;
    stat(path, &info);
    int fd = open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fd;
    fstat(fd, &info); /* the same file as the one looked at, and a regular one */
    lock(fd, LOCK_SH, F_RDLCK);
    return fd;
}

/* The settings file is read up to its sixth line, which ends in its last block; the
 * caller file is read until a read finds the end. */
enum Reading { upToLastBlock, toTheEnd };

static void readFile(const char* name, enum Reading reading) {
    lookUp(takeFullPath(name));
    int fd = openFound();
    if (fd < 0) return;
    ssize_t got;
    do {
        got = read(fd, block, sizeof block);
    } while (reading == toTheEnd ? got > 0 : got == (ssize_t)sizeof block);
    close(fd);
}

static void writeDoorFile(const char* name) {
    /* bench/run removes the door file before every run, so the lookup finds it missing. */
    lookUp(takeFullPath(name));
    int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) return;
    lock(fd, LOCK_EX, F_WRLCK);
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, SIGHUP);
    sigaddset(&held, SIGINT);
    sigaddset(&held, SIGQUIT);
    sigaddset(&held, SIGTERM);
    sigprocmask(SIG_BLOCK, &held, NULL);
    (void)!ftruncate(fd, lseek(fd, 0, SEEK_CUR));
    (void)!write(fd, doorLines, sizeof doorLines - 1);
    close(fd);
    sigprocmask(SIG_UNBLOCK, &held, NULL);
}

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    /* A closed standard descriptor would be taken by the next file opened. */
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1) continue;
        int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened != -1 && opened != fd) close(opened);
    }
    struct sigaction ignore;
    memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, NULL);
    sigaction(SIGXFSZ, &ignore, NULL);

    /* Standard output is not the terminal: the screen is cleared on the controlling
     * terminal, if there is one and TERM says it takes control sequences, without
     * waiting, and the lines go to standard output. */
    const char* term = getenv("TERM");
    if (!isatty(1) && term != NULL && *term != '\0' && strcmp(term, "dumb") != 0) {
        int terminal = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (terminal >= 0) {
            (void)!write(terminal, clearSequence, sizeof clearSequence - 1);
            close(terminal);
        }
    }
    for (int line = 0; line < 4; ++line) writeText(signOn[line]);

    readFile(argv[1], upToLastBlock);
    writeText("reading WILDCAT\\CALLINFO.BBS\r\n");
    readFile(argv[2], toTheEnd);
    writeText("creating DOORS\\DORINFO1.DEF\r\n");
    writeDoorFile(argv[3]);

    /* What the program changed on a terminal is put back at its end, with the signals
     * that could interrupt that held. */
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGHUP);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGQUIT);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGTSTP);
    sigprocmask(SIG_BLOCK, &blocked, &previous);
    sigprocmask(SIG_SETMASK, &previous, NULL);
    return 0;
}
