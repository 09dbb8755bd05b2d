"""The Windows side of a pseudo-terminal under Wine, for the tests that talk
on a line: the prefix and port a script is told of, the prefix's COMn linked
to the terminal's path, and one wineserver of the tests' own kept running
while terminals come and go."""
import os
import subprocess
import time


def wine_options(options):
    """The Wine prefix and COM port a script's options name (--wine-prefix
    DIR --wine-port COMn), or None and None for a native run."""
    if "--wine-prefix" not in options:
        return None, None
    return options[options.index("--wine-prefix") + 1], options[options.index("--wine-port") + 1]


def link_com_port(prefix, port, tty_path):
    """Points the prefix's dosdevices/comN at tty_path; returns the port's
    Windows name."""
    link = os.path.join(prefix, "dosdevices", port.lower())
    if os.path.lexists(link):
        os.remove(link)
    os.symlink(tty_path, link)
    return port


def start_wineserver(env):
    """A persistent wineserver for the prefix of env's WINEPREFIX."""
    server = subprocess.Popen(["wineserver", "-f", "-p"], env=env)
    time.sleep(0.5)
    return server


def stop_wineserver(server, env):
    subprocess.run(["wineserver", "-k"], env=env)
    server.wait()
