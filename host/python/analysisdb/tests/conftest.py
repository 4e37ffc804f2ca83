import pytest

import dbfixtures


@pytest.fixture
def db_path(tmp_path):
    return str(tmp_path / "analysis.db")


@pytest.fixture
def db(db_path):
    db = dbfixtures.OpenDb(db_path)
    yield db
    db.destroy()
