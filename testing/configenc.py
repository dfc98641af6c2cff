"""Write config.enc files for tests: a Fernet token over a pickled dict."""
import pickle

from cryptography.fernet import Fernet

TEST_CONFIG_KEY = Fernet.generate_key()


def write_config_enc(path, data, key=TEST_CONFIG_KEY):
    token = Fernet(key).encrypt(pickle.dumps(data))
    with open(path, "wb") as fh:
        fh.write(token)
    return path


def read_config_enc(path, key=TEST_CONFIG_KEY):
    with open(path, "rb") as fh:
        return pickle.loads(Fernet(key).decrypt(fh.read()))
