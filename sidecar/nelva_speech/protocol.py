"""What every part of the sidecar shares: the error that answers a request, the debug log, the
audio encodings ("pcm" and "f32"), the checked reading of request fields, and the checks a "load"
makes before it imports a model's packages."""

import array
import base64
import binascii
import importlib
import importlib.util
import os
import sys

SAMPLE_RATE = 16000
VOICE_SAMPLE_RATE = 24000


class RequestError(Exception):
    """A failure that goes back to the caller as the reply's "error" text."""


def log(message):
    if "NELVA_SIDECAR_LOG" in os.environ or "NELVA_DEBUG" in os.environ:
        print("nelva_sidecar: " + message, file=sys.stderr, flush=True)


# ---------------------------------------------------------------------------------------------
# Audio

def _little_endian(samples):
    if sys.byteorder != "little":
        samples.byteswap()
    return samples


def decode_pcm(text):
    """The samples of a "pcm" field."""
    if not isinstance(text, str):
        raise RequestError('"pcm" must be a text')
    try:
        raw = base64.b64decode(text, validate=True)
    except (binascii.Error, ValueError):
        raise RequestError('"pcm" is not Base64')
    if len(raw) % 4:
        raise RequestError('"pcm" does not hold whole 32-bit samples')
    samples = array.array("f")
    samples.frombytes(raw)
    return _little_endian(samples)


def read_f32(path):
    """The samples of an "f32" file."""
    if not isinstance(path, str) or not path:
        raise RequestError('"f32" must be a file path')
    try:
        with open(path, "rb") as f:
            raw = f.read()
    except OSError as error:
        raise RequestError("cannot read %s: %s" % (path, error.strerror or error))
    raw = raw[: len(raw) - len(raw) % 4]
    samples = array.array("f")
    samples.frombytes(raw)
    return _little_endian(samples)


def write_f32(path, samples):
    """Writes samples (any sequence of numbers) as a raw little-endian 32-bit float file."""
    data = array.array("f", samples)
    if sys.byteorder != "little":
        data.byteswap()
    # Exclusive and private: the folder is the caller's, the file must not exist yet.
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    with os.fdopen(fd, "wb") as f:
        f.write(data.tobytes())


def audio_of(request):
    if "pcm" in request:
        return decode_pcm(request["pcm"])
    if "f32" in request:
        return read_f32(request["f32"])
    raise RequestError('the request carries no audio ("pcm" or "f32")')


# ---------------------------------------------------------------------------------------------
# Fields

def text_field(request, key, required=True):
    value = request.get(key)
    if value is None and not required:
        return None
    if not isinstance(value, str):
        raise RequestError('"%s" must be a text' % key)
    return value


def int_field(request, key, default=None):
    value = request.get(key, default)
    if isinstance(value, bool) or not isinstance(value, int):
        raise RequestError('"%s" must be an integer' % key)
    return value


def number_field(request, key, default=None):
    value = request.get(key, default)
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise RequestError('"%s" must be a number' % key)
    return float(value)


def text_list_field(request, key):
    value = request.get(key, [])
    if not isinstance(value, list) or not all(isinstance(v, str) for v in value):
        raise RequestError('"%s" must be a list of texts' % key)
    return value


# ---------------------------------------------------------------------------------------------
# What a "load" needs

def _installed(name):
    try:
        return importlib.util.find_spec(name) is not None
    except (ImportError, ValueError):  # a dotted name whose parent package is missing
        return False


def require_packages(*names):
    missing = [n for n in names if not _installed(n)]
    if missing:
        raise RequestError("missing Python package%s: %s"
                           % ("s" if len(missing) > 1 else "", ", ".join(missing)))
    return [importlib.import_module(n) for n in names]


def require_folder(folder):
    if not isinstance(folder, str) or not os.path.isdir(folder):
        raise RequestError("missing model folder %s" % folder)
    return folder


def find_model_file(folder, *endings):
    """The first file of the folder whose name ends with one of the endings (in that order)."""
    try:
        names = sorted(os.listdir(folder))
    except OSError:
        names = []
    for ending in endings:
        for name in names:
            if name.endswith(ending):
                return os.path.join(folder, name)
    raise RequestError("missing model file %s in %s" % (" or ".join(endings), folder))


def require_file(path):
    if not os.path.exists(path):
        raise RequestError("missing model file %s" % path)
    return path


def remove_quietly(path):
    try:
        os.remove(path)
    except OSError:
        pass
