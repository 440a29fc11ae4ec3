/* Tests written as a procedure, run with ABLUnit: vexo test tests/hello_test.p */
BLOCK-LEVEL ON ERROR UNDO, THROW.

USING OpenEdge.Core.Assert.

@Test.
PROCEDURE NameDefaultsToWorld:
    DEFINE VARIABLE cName AS CHARACTER NO-UNDO INITIAL "world".
    Assert:Equals("world", cName).
END PROCEDURE.
