"""What the crash tests (scripts/crash-test, scripts/crash-test-roads) and
the benchmark against the peer gateway (bench/compare-ifgate) share: the
building of a site, the run of the real binary and the kill loop (which
kills a run's whole process group), and the FidoNet packet helpers.

A script imports it from its place in the tree:

    sys.path.insert(0, os.path.join(REPO, "tests", "support"))
    import crash_support
"""
import os
import re
import shutil
import struct
import subprocess
import tempfile
from collections import Counter
from concurrent.futures import ThreadPoolExecutor

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CRASHMAIL = os.path.join(REPO, "tests", "fixtures", "crashmail")

# A line of a run's log that reports a failure.
FAILURE_WORDS = re.compile(r"cannot|fail|not queued|error", re.I)


# --- the sites --------------------------------------------------------------

def build_site(root, config, directories, newsrc=""):
    """A site in `root`: its directories, kelpie.cfg and home/newsrc.cfg."""
    for d in directories:
        os.makedirs(os.path.join(root, d), exist_ok=True)
    with open(os.path.join(root, "kelpie.cfg"), "w") as f:
        f.write(config)
    with open(os.path.join(root, "home/newsrc.cfg"), "w") as f:
        f.write(newsrc)


# The site of the news road and FidoNet mode (scripts/crash-test-roads,
# bench/compare-ifgate): the neighbours uunet (the mail and news host),
# bighub, leaf and tiny with their .exp files, three echo areas in
# newsrc.cfg, the example site's unarc.
UNARC = os.path.join(REPO, "examples", "site", "bin", "unarc")

SYSTEMS = ("uunet", "bighub", "leaf", "tiny")

ROADS_CONFIG = """Nodename kelpie
Domain fido.example.org
Organization Kelpie Gateway
FakeNode 2:240/99
ToNode 2:240/1
Spooldir spool
Tempdir ../temp
HomeDir ../home
InMail ../fido/inmail
InNews ../fido/innews
NetmailDir ../fido/netmail
Outbound ../bundles.lst
UnArc ../bin/unarc
UseHPFS on
UseRfcDupeCheck on
MailHost uunet
NewsHost uunet
System uunet
System bighub
System leaf
System tiny
NewsBatch uunet - - Batch rnews "gzip -d"
NewsBatch bighub - - Batch rnews ""
NewsBatch leaf - - Compress gunbatch "gzip"
NewsBatch tiny - - Single rnews ""
FidoAccess 2:240/*.* +A
"""

ROADS_NEWSRC = "alt.test\t+\t=\nkelpie.general\t+\t=\ncomp.misc\t+\t=\n"


def roads_site(root):
    """The site of the news road and FidoNet mode in `root`."""
    build_site(root, ROADS_CONFIG, ("temp", "home", "fido/inmail", "fido/innews", "fido/netmail", "bin", "in", "bag")
               + tuple("spool/" + s for s in SYSTEMS), ROADS_NEWSRC)
    with open(os.path.join(root, "bighub.exp"), "w") as f:
        f.write("alt.\nkelpie.\n")
    with open(os.path.join(root, "leaf.exp"), "w") as f:
        f.write("comp.\n")
    with open(os.path.join(root, "tiny.exp"), "w") as f:
        f.write("kelpie.\n")
    shutil.copy(UNARC, os.path.join(root, "bin/unarc"))


def scratch_root(prefix):
    """A directory for the sites, in /dev/shm where it exists."""
    base = "/dev/shm" if os.path.isdir("/dev/shm") and os.access("/dev/shm", os.W_OK) else None
    return tempfile.mkdtemp(prefix=prefix, dir=base)


def kelpie_env(site):
    """The environment of a run: UTC, and a lock of the site's own."""
    return dict(os.environ, TZ="UTC0", KELPIE_LOCKFILE=os.path.join(site, "lock"))


# --- the runs ---------------------------------------------------------------

def run_kelpie(binary, site, arguments, kill_after=None):
    """Runs one pass in `site`, its log appended to runs.err after a line
    "=== run <arguments>"; kills it after `kill_after` seconds. True when
    killed."""
    with open(os.path.join(site, "runs.err"), "ab") as err:
        err.write(b"=== run %s\n" % " ".join(arguments).encode())
        err.flush()
        # A group of its own: the kill takes the programs it started too
        # (the unpacker, a decompressor, the encoder), as a crash of the
        # machine would, so none of them writes on into the next run.
        process = subprocess.Popen([binary] + arguments, cwd=site, env=kelpie_env(site),
                                   start_new_session=True, stdout=subprocess.DEVNULL, stderr=err)
        if kill_after is None:
            process.wait()
            return False
        try:
            process.wait(timeout=kill_after)
            return False
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, 9)
            process.wait()
            err.write(b"=== killed\n")
            return True


def kill_loop(binary, site, rng, kills, choose, after_kill=None, between=None):
    """Runs kelpie in `site` and kills it until `kills` kills fell inside a
    run (at most four attempts a kill). `choose(rng)` gives each run's
    arguments and the delay of its kill; `after_kill(made)` is called after
    each kill, `between()` now and then between runs (the UUCP transport).
    Returns the kills made."""
    made = attempts = 0
    while made < kills and attempts < kills * 4:
        attempts += 1
        arguments, delay = choose(rng)
        if run_kelpie(binary, site, arguments, delay):
            made += 1
            if after_kill:
                after_kill(made)
        if rng.random() < 0.3 and between:
            between()
    return made


def spend_kills(worker, kills, per_site, jobs, seed, rounds, least_sites=1):
    """Runs `worker(seed)` on sites of their own, `jobs` at once, until the
    kills they made (the second item of each result) reach `kills`: sites
    whose work ran out before their kills were spent made fewer, more sites
    make up the rest, for at most `rounds` rounds."""
    results = []
    next_seed = seed
    for _ in range(rounds):
        made = sum(result[1] for result in results)
        if made >= kills:
            break
        sites = max(least_sites, (kills - made + per_site - 1) // per_site)
        with ThreadPoolExecutor(max_workers=jobs) as pool:
            results += list(pool.map(worker, range(next_seed, next_seed + sites)))
        next_seed += sites
    return results


class Findings:
    """What the checks of a site found: problems, duplicates, orphaned
    spool files and the deliveries counted per (destination, message)."""

    def __init__(self):
        self.problems = []
        self.duplicates = 0
        self.orphans = 0
        self.delivered = Counter()

    def problem(self, text):
        self.problems.append(text)


def keep_or_remove(root, keep, name):
    if keep:
        print("%s: sites kept in %s" % (name, root))
    else:
        shutil.rmtree(root, ignore_errors=True)


# --- packets ----------------------------------------------------------------

PACKET_HEADER_SIZE = 58
PACKED_MESSAGE_FIXED = 34


def parse_packet(data):
    """The four strings (to, from, subject, text) of each packed message of
    a packet, or None when it is not whole."""
    if len(data) < PACKET_HEADER_SIZE + 2:
        return None
    pos, messages = PACKET_HEADER_SIZE, []
    while True:
        if pos + 2 > len(data):
            return None
        (kind,) = struct.unpack_from("<H", data, pos)
        if kind == 0:
            return messages if pos + 2 == len(data) else None
        if kind != 2 or pos + PACKED_MESSAGE_FIXED > len(data):
            return None
        pos += PACKED_MESSAGE_FIXED
        fields = []
        for _ in range(4):
            end = data.find(b"\0", pos)
            if end < 0:
                return None
            fields.append(data[pos:end])
            pos = end + 1
        messages.append(fields)


def parse_appended_packet(data):
    """The messages of a packet up to its terminator, or None when it is
    not whole. An echomail packet is appended to in place: the new messages
    go behind the terminator first, then their type word over it, so a kill
    may leave the start of an append after the terminator, which the next
    run cuts off."""
    for end in range(PACKET_HEADER_SIZE + 2, len(data) + 1, 1):
        if data[end - 2:end] == b"\0\0":
            messages = parse_packet(data[:end])
            if messages is not None:
                return messages
    return None


def packet_messages(data):
    """Each packed message of a whole packet: its fixed part (after the
    type) and its four strings."""
    pos, messages = PACKET_HEADER_SIZE, []
    while struct.unpack_from("<H", data, pos)[0] == 2:
        fixed = data[pos + 2:pos + PACKED_MESSAGE_FIXED]
        pos += PACKED_MESSAGE_FIXED
        fields = []
        for _ in range(4):
            end = data.index(b"\0", pos)
            fields.append(data[pos:end])
            pos = end + 1
        messages.append((fixed, fields))
    return messages


def crashmail_packet(name):
    """A packet crashmail wrote (tests/fixtures/crashmail): its header and
    its first packed message."""
    with open(os.path.join(CRASHMAIL, name), "rb") as f:
        data = f.read()
    return data[:PACKET_HEADER_SIZE], packet_messages(data)[0]


def trailer(number):
    """The last line of message `number`: a message that holds it is whole."""
    return "-- end of message %05d --" % number


def vary(template, subject, number):
    """A packed message (of `packet_messages`) made unique: its subject, its
    MSGID serial and a trailer line before its kludges at the end."""
    fixed, (to, sender, _, text) = template
    text = re.sub(rb"(\x01MSGID: \S+ )[0-9a-f]{8}", lambda m: m.group(1) + b"%08x" % (0x10000000 + number), text)
    end = text.find(b"\x01Via")
    if end < 0:
        end = text.find(b"---")
    text = text[:end] + trailer(number).encode() + b"\r" + text[end:]
    return b"\x02\x00" + fixed + b"\0".join([to, sender, subject.encode(), text]) + b"\0"


def packet(header, messages):
    """A whole packet: its header, the packed messages, the terminator."""
    return header + b"".join(messages) + b"\0\0"
