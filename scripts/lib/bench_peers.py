"""The servers the benchmark sets beside the program, each serving the program's own bytes on
its own loopback port: nginx, lighttpd and h2o (Debian's, one worker each, the answers' bodies
as static files), and a bare server (a few lines of C) that answers every request with the
program's whole answer, header included. Loopback only; every process is the caller's to stop
(Peer.stop)."""

import os
import shutil
import signal
import socket
import subprocess
import time

from loopback_client import HOST, free_port, stop_process

# Where each request's body lies under the peers' document root.
FILES = {"/": "index.html", "/PB_EXEC?": "PB_EXEC", "/cdu/screen?side=L": "cdu/screen"}

NGINX_CONF = """\
worker_processes 1;
daemon off;
master_process on;
error_log {prefix}/error.log warn;
pid {prefix}/nginx.pid;
{user}
events {{ worker_connections 4096; }}
http {{
    access_log off;
    default_type text/html;
    keepalive_timeout 65;
    keepalive_requests 100000000;
    client_body_temp_path {prefix}/body;
    proxy_temp_path {prefix}/proxy;
    fastcgi_temp_path {prefix}/fastcgi;
    uwsgi_temp_path {prefix}/uwsgi;
    scgi_temp_path {prefix}/scgi;
    server {{
        listen {host}:{port};
        root {html};
        location = / {{ try_files /index.html =404; }}
        location = /PB_EXEC {{ }}
        location = /cdu/screen {{ }}
    }}
}}
"""

# One process (lighttpd's default), keep-alive as long as nginx's, no access log; its errors go
# to standard error (it opens a log file only after dropping to the unprivileged user).
LIGHTTPD_CONF = """\
server.document-root = "{html}"
server.bind = "{host}"
server.port = {port}
server.pid-file = "{prefix}/lighttpd.pid"
server.max-fds = 8192
server.max-connections = 4096
server.max-keep-alive-requests = 32767
server.max-keep-alive-idle = 65
index-file.names = ( "index.html" )
mimetype.assign = ( ".html" => "text/html", "" => "text/html" )
{user}
"""

# One thread, no access log (nor pid file: h2o writes it after dropping to the unprivileged
# user); its keep-alive has no request limit.
H2O_CONF = """\
{user}
error-log: {prefix}/error.log
num-threads: 1
max-connections: 4096
listen:
  host: {host}
  port: {port}
hosts:
  default:
    paths:
      /:
        file.dir: {html}
"""

# A bare server: one thread, epoll, answers every request (each header block ended by an
# empty line) with the same fixed bytes, all the answers to one read in one write. It does
# what a server must do to answer and nothing more, so the program's time above it is its own.
BARE_SERVER_C = r"""
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

static char answer[65536];
static size_t answer_len;
static unsigned char state[65536]; /* per descriptor: how much of CR LF CR LF was seen */

int main(int argc, char** argv) {
    FILE* f = fopen(argv[1], "rb");
    answer_len = fread(answer, 1, sizeof answer, f);
    fclose(f);
    int ls = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in a = {0};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(ls, (struct sockaddr*)&a, sizeof a) != 0 || listen(ls, 4096) != 0)
        return 1;
    socklen_t n = sizeof a;
    getsockname(ls, (struct sockaddr*)&a, &n);
    printf("%d\n", ntohs(a.sin_port));
    fflush(stdout);
    int ep = epoll_create1(0);
    struct epoll_event ev = {.events = EPOLLIN, .data.fd = ls};
    epoll_ctl(ep, EPOLL_CTL_ADD, ls, &ev);
    static char buf[65536], out[1 << 20];
    struct epoll_event evs[64];
    for (;;) {
        int k = epoll_wait(ep, evs, 64, -1);
        for (int i = 0; i < k; ++i) {
            int fd = evs[i].data.fd;
            if (fd == ls) {
                int c = accept(ls, NULL, NULL);
                if (c < 0 || c >= 65536) { if (c >= 0) close(c); continue; }
                setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                state[c] = 0;
                struct epoll_event ce = {.events = EPOLLIN, .data.fd = c};
                epoll_ctl(ep, EPOLL_CTL_ADD, c, &ce);
                continue;
            }
            ssize_t r = read(fd, buf, sizeof buf);
            if (r <= 0) { close(fd); continue; }
            size_t m = 0;
            for (ssize_t j = 0; j < r; ++j) {
                char ch = buf[j];
                unsigned char s = state[fd];
                if ((s == 0 || s == 2) && ch == '\r') s++;
                else if ((s == 1 || s == 3) && ch == '\n') s++;
                else s = ch == '\r' ? 1 : 0;
                if (s == 4) { memcpy(out + m, answer, answer_len); m += answer_len; s = 0; }
                state[fd] = s;
                if (m + answer_len > sizeof out) { write(fd, out, m); m = 0; }
            }
            if (m) write(fd, out, m);
        }
    }
}
"""


class Peer:
    """A server process listening on 127.0.0.1:port; stop() ends it (and its children)."""

    def __init__(self, name, proc, port, sig=signal.SIGTERM):
        self.name = name
        self.proc = proc
        self.port = port
        self.sig = sig

    def stop(self):
        stop_process(self.proc, self.sig)


def installed(name):
    """Whether the peer's program is installed (the bare server needs only gcc)."""
    return shutil.which({"bare": "gcc"}.get(name, name)) is not None


def version(name):
    """The peer's version line, for the report."""
    if name == "bare":
        return "bare server (gcc -O2)"
    args = {"nginx": ["nginx", "-v"], "lighttpd": ["lighttpd", "-v"], "h2o": ["h2o", "-v"]}[name]
    out = subprocess.run(args, capture_output=True, text=True)
    return (out.stdout + out.stderr).strip().splitlines()[0]


def write_files(html, bodies):
    """The bodies (by request path) as files under html, readable by an unprivileged user
    (the peers drop to one when started as root)."""
    for path, body in bodies.items():
        name = os.path.join(html, FILES[path])
        os.makedirs(os.path.dirname(name), exist_ok=True)
        with open(name, "wb") as f:
            f.write(body)
    for root, dirs, files in os.walk(os.path.dirname(html)):
        os.chmod(root, 0o755)
        for name in files:
            os.chmod(os.path.join(root, name), 0o644)


def wait_listening(name, proc, port, log):
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and proc.poll() is None:
        try:
            with socket.create_connection((HOST, port), timeout=1):
                return
        except OSError:
            time.sleep(0.05)
    stop_process(proc)
    with open(log, errors="replace") as f:
        raise SystemExit(f"{name} did not start: {f.read()[-2000:]}")


def start_static(name, workdir, html):
    """nginx, lighttpd or h2o serving html from a prefix of its own under workdir."""
    prefix = os.path.join(workdir, name)
    os.makedirs(prefix)
    port = free_port()
    root = os.getuid() == 0
    fill = {"prefix": prefix, "html": html, "host": HOST, "port": port}
    if name == "nginx":
        conf, text = "nginx.conf", NGINX_CONF.format(
            user="user nobody nogroup;" if root else "", **fill
        )
        args = ["nginx", "-p", prefix, "-c", os.path.join(prefix, conf)]
    elif name == "lighttpd":
        user = 'server.username = "nobody"\nserver.groupname = "nogroup"' if root else ""
        conf, text = "lighttpd.conf", LIGHTTPD_CONF.format(user=user, **fill)
        args = ["lighttpd", "-D", "-f", os.path.join(prefix, conf)]
    else:
        conf, text = "h2o.conf", H2O_CONF.format(user="user: nobody" if root else "", **fill)
        args = ["h2o", "-c", os.path.join(prefix, conf)]
    with open(os.path.join(prefix, conf), "w") as f:
        f.write(text)
    log = os.path.join(prefix, "stderr.log")
    with open(log, "w") as err:
        proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=err)
    wait_listening(name, proc, port, log)
    # nginx ends gracefully on SIGQUIT; SIGTERM is its fast stop.
    return Peer(name, proc, port, signal.SIGQUIT if name == "nginx" else signal.SIGTERM)


def build_bare(workdir):
    src = os.path.join(workdir, "bare_server.c")
    exe = os.path.join(workdir, "bare_server")
    with open(src, "w") as f:
        f.write(BARE_SERVER_C)
    subprocess.run(["gcc", "-O2", "-o", exe, src], check=True)
    return exe


def start_bare(exe, workdir, label, answer):
    """The bare server answering every request with answer (the program's whole answer)."""
    name = os.path.join(workdir, f"answer-{label}")
    with open(name, "wb") as f:
        f.write(answer)
    proc = subprocess.Popen([exe, name], stdout=subprocess.PIPE, text=True)
    return Peer("bare", proc, int(proc.stdout.readline()))
