// SPDX-License-Identifier: MIT
//
// Reads a BER file with Bouncy Castle's ASN1InputStream and walks every element of what it
// reads, as bench_codec's decode does with the library: the reference of its comparison
// with another decoder. Prints elements=N.
//
//   java -cp /usr/share/java/bcprov.jar:DIR BcWalk FILE

import java.io.BufferedInputStream;
import java.io.FileInputStream;
import java.util.ArrayDeque;
import java.util.Enumeration;

import org.bouncycastle.asn1.ASN1InputStream;
import org.bouncycastle.asn1.ASN1Primitive;
import org.bouncycastle.asn1.ASN1Sequence;
import org.bouncycastle.asn1.ASN1Set;

public final class BcWalk {
    public static void main(String[] args) throws Exception {
        long elements = 0;
        try (ASN1InputStream in = new ASN1InputStream(
                new BufferedInputStream(new FileInputStream(args[0]), 1 << 16))) {
            ASN1Primitive object;
            while ((object = in.readObject()) != null)
                elements += count(object);
        }
        System.out.println("elements=" + elements);
    }

    // Elements of the tree under root, root included, walked without recursion.
    private static long count(ASN1Primitive root) {
        long elements = 0;
        ArrayDeque<Object> pending = new ArrayDeque<>();
        pending.push(root);
        while (!pending.isEmpty()) {
            Object object = pending.pop();
            ++elements;
            Enumeration<?> children = null;
            if (object instanceof ASN1Sequence)
                children = ((ASN1Sequence) object).getObjects();
            else if (object instanceof ASN1Set)
                children = ((ASN1Set) object).getObjects();
            while (children != null && children.hasMoreElements())
                pending.push(children.nextElement());
        }
        return elements;
    }
}
