console.log("an earlier build");
